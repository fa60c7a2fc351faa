#include "support/archive_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <zip.h>

namespace vt::test {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray rom(int size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + seed) ^ (i >> 7));
    return data;
}

QByteArray varied(int size, quint32 seed) {
    QRandomGenerator rng(seed);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        const int run = int(rng.bounded(100, 70000));
        switch (rng.bounded(3)) {
        case 0:
            data.append(run, char(rng.bounded(256)));
            break;
        case 1:
            for (int k = 0; k < run; ++k)
                data.append(char(rng.bounded(256)));
            break;
        default:
            if (data.size() > run) data.append(data.mid(data.size() - run, run));
        }
    }
    data.resize(size);
    return data;
}

QStringList entry_names(const QString& archive) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    if (!za) return {"<cannot be opened>"};
    QStringList out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        out << QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
    zip_discard(za);
    return out;
}

bool have_unzip() {
    return !QStandardPaths::findExecutable("unzip").isEmpty();
}

bool unzip_tests_sound(const QString& archive, const QString& password) {
    const QString unzip = QStandardPaths::findExecutable("unzip");
    if (unzip.isEmpty()) return false;
    QStringList args{"-tqq"};
    if (!password.isEmpty()) args << "-P" << password;
    QProcess p;
    p.start(unzip, args << archive);
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool raw_archive(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& files,
                 const RawArchiveOptions& options) {
    QDir().mkpath(QFileInfo(path).path());
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    zip_int64_t last = -1;
    for (const auto& [name, data] : files) {
        zip_source_t* src = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
        last = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_RAW);
        if (last < 0) {
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
        if (options.store) zip_set_file_compression(za, zip_uint64_t(last), ZIP_CM_STORE, 0);
        if (options.aes_password && zip_file_set_encryption(za, zip_uint64_t(last), ZIP_EM_AES_256,
                                                            options.aes_password) != 0) {
            zip_discard(za);
            return false;
        }
    }
    if (options.link_last && last >= 0)
        zip_file_set_external_attributes(za, zip_uint64_t(last), 0, ZIP_OPSYS_UNIX,
                                         (0120777u) << 16);
    return zip_close(za) == 0;
}

} // namespace vt::test
