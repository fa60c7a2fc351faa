// A stand-in for the RAR archiver, for the tests: the real one cannot be installed here. It
// understands the few commands the program gives ("a", "t", "x", "e"), writes stored RAR 4
// archives, and records each call in calls.log in its working folder (the working folder, the
// RAR environment variable, one line per argument and per line of a list file it is given,
// then "--"). It fails every command when a
// file named "fail" is in that folder, and "t" alone when "failtest" is; with "short" there it
// stores only half of each file.

#include "support/rar4.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    {
        QFile log(QStringLiteral("calls.log"));
        if (!log.open(QIODevice::Append)) return 9;
        QByteArray text =
            "cwd=" + QFile::encodeName(QDir::currentPath()) + "\nRAR=" + qgetenv("RAR") + "\n";
        for (const QString& a : args) {
            text += "arg=" + QFile::encodeName(a) + "\n";
            if (a.startsWith(u'@')) // a list file: what it held, line by line
                for (const QByteArray& line : read(a.mid(1)).split('\n'))
                    if (!line.isEmpty()) text += "list=" + line + "\n";
        }
        log.write(text + "--\n");
    }
    if (QFile::exists(QStringLiteral("fail"))) return 3;
    if (args.isEmpty()) return 7;
    const QString command = args.first();
    QStringList rest;
    for (const QString& a : args.mid(1))
        if (!a.startsWith(u'-')) rest << a;
    if (rest.isEmpty()) return 7;
    const QString archive = rest.takeFirst();

    if (command == u"a") {
        QStringList files;
        for (const QString& r : rest) {
            if (r.startsWith(u'@')) {
                for (const QByteArray& line : read(r.mid(1)).split('\n'))
                    if (!line.trimmed().isEmpty()) files << QFile::decodeName(line.trimmed());
            } else {
                files << r;
            }
        }
        std::vector<vt::test::Rar4Entry> entries;
        if (QFile::exists(archive))
            if (auto old = vt::test::read_rar4(read(archive))) entries = *old;
        for (const QString& f : files) {
            QFile in(f);
            if (!in.open(QIODevice::ReadOnly)) return 6;
            // Names without their folders, as -ep1 asks. "short" makes it store half of each
            // file, as a faulty archiver would, with a checksum that matches what it stored.
            QByteArray data = in.readAll();
            if (QFile::exists(QStringLiteral("short"))) data.truncate(data.size() / 2);
            entries.push_back({QFile::encodeName(QFileInfo(f).fileName()), data});
        }
        return write(archive, vt::test::rar4_archive(entries)) ? 0 : 5;
    }
    bool crc_ok = false;
    const auto entries = vt::test::read_rar4(read(archive), &crc_ok);
    if (!entries) return 3;
    if (command == u"t") return QFile::exists(QStringLiteral("failtest")) || !crc_ok ? 1 : 0;
    if (command == u"x" || command == u"e") {
        if (!crc_ok) return 3;
        const QString target = rest.isEmpty() ? QDir::currentPath() : rest.last();
        for (const auto& e : *entries) {
            QString name = QFile::decodeName(e.name);
            if (command == u"e") name = QFileInfo(name).fileName();
            const QString out = QDir(target).filePath(name);
            QDir().mkpath(QFileInfo(out).path());
            if (!write(out, e.data)) return 5;
        }
        return 0;
    }
    return 7;
}
