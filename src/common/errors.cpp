/*
 * Translates errno values into the program's error numbers, and those numbers into short English
 * descriptions. error_from_errno is the mapping the file-system results here go through.
 * error_description falls back to "Error <n>" for numbers it does not know: 32754 gives "Error
 * 32754".
 */
#include "common/errors.h"

#include <cerrno>

namespace vt {

// Several errno values fold into one number. ENOTDIR, ENAMETOOLONG and ELOOP mean a step of the
// path could not be taken (76), while ENOENT alone is 53. EACCES reaches the default as 75, not
// kPermissionDenied.
int error_from_errno(int err) {
    switch (err) {
    case 0:
        return kNoError;
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kPathNotFound;
    case EEXIST:
        return kFileAlreadyExists;
    // EDQUOT joins this case only where the platform defines it.
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
        return kDiskFull;
    case EIO:
        return kDeviceIoError;
    default:
        // Access refused, read-only file system, busy, folder not empty, …: the program treats
        // all of them as the one "Path/File access error" its operations pass over.
        return kPathFileAccessError;
    }
}

QString error_description(int number) {
    switch (number) {
    case kNoError:
        return QStringLiteral("No error");
    case kFileNotFound:
        return QStringLiteral("File not found");
    case kDeviceIoError:
        return QStringLiteral("Device I/O error");
    case kFileAlreadyExists:
        return QStringLiteral("File already exists");
    case kDiskFull:
        return QStringLiteral("Disk full");
    case kPermissionDenied:
        return QStringLiteral("Permission denied");
    case kPathFileAccessError:
        return QStringLiteral("Path/File access error");
    case kPathNotFound:
        return QStringLiteral("Path not found");
    case kDialogCancelled:
        return QStringLiteral("Cancel was selected");
    default:
        return QStringLiteral("Error %1").arg(number);
    }
}

} // namespace vt
