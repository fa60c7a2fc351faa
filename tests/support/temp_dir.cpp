#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vt::test {

TempDir::TempDir()
    : m_dir(QDir::tempPath() + QStringLiteral("/vantrel-test-XXXXXX")) {}

QString TempDir::file(const QString& relative) const {
    return m_dir.filePath(relative);
}

QString TempDir::write(const QString& relative, const QByteArray& bytes) const {
    const QString full = file(relative);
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
