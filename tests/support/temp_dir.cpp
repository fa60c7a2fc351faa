/*
 * Gives each test its own new folder under the system temp path, with helpers that build paths,
 * files and subfolders inside it. When the object is destroyed, archives found in the folder are
 * first copied to the seed folder (if VANTREL_SEED_CORPUS is set), and then the whole tree is
 * deleted.
 */
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace vt::test {

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/vantrel-test-XXXXXX")) {}

TempDir::~TempDir() {
    // The seeds must be copied first, because remove_all below deletes the archives.
    keep_seeds();
    // Removed by the bytes of its names: Qt's listing passes over names that are not UTF-8
    // (which tests make on purpose), and the folder would be left behind with them.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(m_dir.path()).toStdString(), ignored);
}

void TempDir::keep_seeds() const {
    const QString seeds = qEnvironmentVariable("VANTREL_SEED_CORPUS");
    if (seeds.isEmpty()) return;
    QDir().mkpath(seeds);
    QDirIterator it(m_dir.path(), {"*.zip", "*.rar", "*.ZIP", "*.RAR"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        // Files larger than 1 << 20 = 1048576 bytes are skipped, and so are files that fail to
        // open.
        if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20)) continue;
        const QByteArray bytes = f.readAll();
        // Each copy is named by the hex SHA-1 of its contents, so when two tests make the same
        // archive it is kept only once; an existing copy is not rewritten.
        const QByteArray name = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
        QFile out(seeds + u'/' + QString::fromLatin1(name));
        if (!out.exists() && out.open(QIODevice::WriteOnly)) out.write(bytes);
    }
}

QString TempDir::file(const QString& relative) const {
    return m_dir.filePath(relative);
}

QString TempDir::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = file(relative);
    // Parent folders are made first because QFile does not create them; if the open fails, an
    // empty string is returned instead of a path.
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(bytes);
    return full;
}

QString TempDir::mkdir(const QString& relative) const {
    const QString full = file(relative);
    QDir().mkpath(full);
    return full;
}

} // namespace vt::test
