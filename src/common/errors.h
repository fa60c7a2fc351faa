#pragma once

#include <QString>

namespace vt {

// The error numbers the program's messages and decisions rely on. OS errors are mapped onto
// them in one place (error_from_errno), so every caller sees the same numbers.
enum ErrorNumber : int {
    kNoError = 0,
    kFileNotFound = 53,
    kDeviceIoError = 57,
    kFileAlreadyExists = 58,
    kDiskFull = 61,
    kPermissionDenied = 70,
    kPathFileAccessError = 75,
    kPathNotFound = 76,
    kDialogCancelled = 32755,
};

// Maps an errno value onto the numbers above.
int error_from_errno(int err);

// A short description of an error number, for messages ("Path/File access error").
QString error_description(int number);

} // namespace vt
