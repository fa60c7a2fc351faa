#pragma once

#include "common/errors.h"
#include "common/file_system.h"

#include <QDir>

#include <csignal>
#include <sys/resource.h>

namespace vt::test {

// The file-system service with one folder that may not be written, as a folder without write
// access would be for a normal user (tests run as root, which ignores permission bits).
class NoWriteAccess : public FileSystem {
public:
    explicit NoWriteAccess(QString folder)
        : m_folder(std::move(folder)) {}
    FsResult check_writable_folder(const QString& f) override {
        return QDir(f).absolutePath() == QDir(m_folder).absolutePath()
                   ? FsResult{kPathFileAccessError, QStringLiteral("Permission denied")}
                   : FileSystem::check_writable_folder(f);
    }

private:
    QString m_folder;
};

// Puts a service in place for the life of a scope.
class UseFileSystem {
public:
    explicit UseFileSystem(FileSystem* fs)
        : m_previous(set_file_system(fs)) {}
    ~UseFileSystem() { set_file_system(m_previous); }

private:
    FileSystem* m_previous;
};

// Every write of this process that would make a file larger than `bytes` fails, as on a full
// disk, for as long as this lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

} // namespace vt::test
