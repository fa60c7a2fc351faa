#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <sys/types.h>

namespace vt {

class ExtractTarget;

// A file being extracted: written under a temporary name in its final folder, moved over its
// final name only when complete.
class PendingFile {
public:
    ~PendingFile(); // discards what was not committed
    // Writes all of `data`; false (and error()) when the system took less.
    bool write(const char* data, std::size_t size);
    // Sets the modification time, takes every write bit away when `read_only`, flushes (to the
    // disk when `sync`), closes and moves the file into place. Refused when the final name is
    // the file `ExtractTarget::protect` named, or a folder. Returns an archive/results.h number.
    int commit(bool sync, std::int64_t mtime = -1, bool read_only = false);
    QString error() const { return m_error; }
    QString path() const { return m_path; }

private:
    friend class ExtractTarget;
    PendingFile() = default;
    void discard();

    int m_folder = -1; // the final folder, opened without following links
    int m_fd = -1;
    QByteArray m_temp, m_name;
    QString m_path, m_error;
    dev_t m_protect_dev = 0;
    ino_t m_protect_ino = 0;
    bool m_protect = false;
};

// The folder extraction writes into. Entry names are untrusted: each folder below the target
// is opened (or made) without following links, so a link already in the target never carries
// a file outside it, and a file never replaces the archive being read.
class ExtractTarget {
public:
    explicit ExtractTarget(const QString& folder);
    ~ExtractTarget();
    bool ok() const { return m_fd >= 0; }
    QString error() const { return m_error; }
    QString folder() const { return m_folder; }
    // The file no extracted file may replace (the archive being read).
    void protect(const QString& path);
    // Starts a file at `parts` (folders, then the file name; each a plain name, never "." or
    // ".."), after checking that `size` bytes fit. nullptr with `result` and `why` on failure.
    std::unique_ptr<PendingFile> create(const QStringList& parts, std::int64_t size, int* result,
                                        QString* why);
    // Moves a complete file (on the same file system, written by someone else, e.g. the RAR
    // archiver into a private folder) to `parts` under the same rules; flushed to the disk
    // first when `sync`. `path` gets where it went.
    int adopt(const QStringList& parts, const QString& file, bool sync, QString* path,
              QString* why);

private:
    int open_folder(const QStringList& parts, int* folder, QString* shown, QString* why);
    int may_replace(int folder, const QByteArray& name, QString* why) const;

    QString m_folder;
    int m_fd = -1;
    QString m_error;
    bool m_protect = false;
    dev_t m_protect_dev = 0;
    ino_t m_protect_ino = 0;
};

// The parts an entry name is written to: its folders (kept when `keep_folders`) and file name;
// empty when the name is unsafe (it climbs out with "..") or names nothing. Both '/' and '\'
// separate; "." parts, empty parts, a leading root and a drive letter are dropped.
QStringList safe_entry_parts(const QString& entry_name, bool keep_folders);

} // namespace vt
