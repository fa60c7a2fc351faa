#pragma once

#include "common/result.h"

#include <QString>

#include <cstdint>

namespace vt {

// File attribute bits, as the program speaks of them. On Linux read-only is the absence of
// write permission, hidden is a name that begins with '.', and system and archive are never
// set on files (inside ZIP entries the DOS byte is real, see the archive engine).
enum Attribute : int {
    kAttrNormal = 0,
    kAttrReadOnly = 1,
    kAttrHidden = 2,
    kAttrSystem = 4,
    kAttrDirectory = 16,
    kAttrArchive = 32,
};

// The result of a step that changes the file system: 0 or one of the numbers of errors.h,
// with the system's own words for the log.
using FsResult = Result;

// The one file-system service every operation uses. Its methods are virtual so that tests can
// inject faults (no write access, full disk) that root would otherwise never see.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool file_exists(const QString& path);   // a file (or a link to one)
    virtual bool folder_exists(const QString& path); // a folder
    // Length in bytes; -1 when the file cannot be read.
    virtual std::int64_t file_length(const QString& path);
    // Attribute bits; -1 when the entry does not exist.
    virtual int attributes(const QString& path);
    // Sets read-only (the write bits) as asked; hidden, system and archive cannot be set on a
    // Linux file and are ignored. A symbolic link is left as it is, and so is what it points to.
    virtual FsResult set_attributes(const QString& path, int attributes);
    // Renames; never replaces an existing target (58), but a change of case only is allowed.
    virtual FsResult rename(const QString& from, const QString& to);
    virtual FsResult remove_file(const QString& path);
    virtual FsResult create_folder(const QString& path);
    virtual FsResult remove_folder(const QString& path); // an empty folder
    // Whether a new file can be created in `folder` (what "no write access" means to an
    // operation before it starts writing there).
    virtual FsResult check_writable_folder(const QString& folder);
    // Whether an existing file may be modified (not read-only for the user).
    virtual FsResult check_writable_file(const QString& path);
    // Moves a file or folder to the desktop's trash (common/trash.h: the home trash, made when
    // missing, or the trash of the file system it lies on); `where` gets where it went. Fails,
    // and leaves the item where it is, where no trash can take it.
    virtual FsResult move_to_trash(const QString& path, QString* where);
    // Bytes a new file in `folder` may still take (-1 when the system cannot tell).
    virtual std::int64_t free_space(const QString& folder);
};

// The program-wide service (a LocalFileSystem unless a test put another in place).
FileSystem& file_system();
// Replaces the program-wide service; returns the previous one. Used by tests.
FileSystem* set_file_system(FileSystem* fs);

} // namespace vt
