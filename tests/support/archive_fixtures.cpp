/*
 * Builds test fixtures: deterministic data, ZIP archives written through libzip or byte by byte,
 * 7z archives written through libarchive or by hand, and helpers that run unzip and 7-Zip as
 * outside checks. Each hand-written ZIP has the same layout: local header and data first, then
 * central directory records pointing back at them, then an end record giving the directory's size
 * and offset. The le16 and le32 helpers lay out every field little-endian. zero_archive_of streams
 * precomputed deflate pieces, so an entry of gigabytes takes little time to write.
 * every_byte_sequence reads every file and archive entry under a tree back through the engine's
 * own backends and hashes it.
 */
#include "support/archive_fixtures.h"

#include "archive/backend.h"
#include "common/archive_kind.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QSet>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>

#include <QtEndian>

namespace vt::test {

QByteArray read_all(const QString& path) {
    QFile f(path);
    // A file that cannot be opened and an empty file both give an empty array, so callers cannot
    // tell them apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A short write counts as failure, and by then the file has already been truncated.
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
        // Each turn appends a run of 100 to 69,999 bytes: one repeated byte, random bytes, or a
        // copy of the last `run` bytes. The copy turn adds nothing while the data is no longer
        // than `run`, and the loop simply draws again.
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
    // The last turn usually overshoots, so the data is cut to exactly `size`. The same seed gives
    // the same draws and therefore the same bytes.
    data.resize(size);
    return data;
}

QStringList entry_names(const QString& archive) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    // A single sentinel name gives a test comparing name lists a readable mismatch when the
    // archive is unreadable.
    if (!za) return {"<cannot be opened>"};
    QStringList out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        out << QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
    // zip_discard closes the read-only handle without writing anything.
    zip_discard(za);
    return out;
}

bool have_unzip() {
    return !QStandardPaths::findExecutable("unzip").isEmpty();
}

bool unzip_tests_sound(const QString& archive, const QString& password) {
    const QString unzip = QStandardPaths::findExecutable("unzip");
    // A missing unzip reads as failure, so callers check have_unzip first to tell absence from a
    // bad archive.
    if (unzip.isEmpty()) return false;
    QStringList args{"-tqq"};
    if (!password.isEmpty()) args << "-P" << password;
    QProcess p;
    p.start(unzip, args << archive);
    p.waitForFinished(120000);
    // Success needs both a normal exit and exit code 0; a crash or a nonzero code means the
    // archive failed the test.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool raw_archive(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& files,
                 const RawArchiveOptions& options) {
    // The parent folder is made first, because libzip creates the file only at zip_close.
    QDir().mkpath(QFileInfo(path).path());
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    zip_int64_t last = -1;
    for (const auto& [name, data] : files) {
        // With freep 0, libzip does not free these bytes and reads them at zip_close, so each
        // QByteArray in `files` must outlive that call, which holds within this function.
        zip_source_t* src = zip_source_buffer(za, data.constData(), zip_uint64_t(data.size()), 0);
        last = zip_file_add(za, name.constData(), src, ZIP_FL_ENC_RAW);
        // After a failed add the source still belongs to the caller, so it is freed here before
        // the half-built archive is dropped.
        if (last < 0) {
            zip_source_free(src);
            zip_discard(za);
            return false;
        }
        // Compression and encryption are set per entry, right after it is added, through the index
        // that zip_file_add returned.
        if (options.store) zip_set_file_compression(za, zip_uint64_t(last), ZIP_CM_STORE, 0);
        if (options.aes_password && zip_file_set_encryption(za, zip_uint64_t(last), ZIP_EM_AES_256,
                                                            options.aes_password) != 0) {
            zip_discard(za);
            return false;
        }
    }
    // Only the last added entry becomes a link: its external attributes carry the Unix mode
    // 0120777 (symbolic link, all permissions) in their top 16 bits, and its data serves as the
    // target.
    if (options.link_last && last >= 0)
        zip_file_set_external_attributes(za, zip_uint64_t(last), 0, ZIP_OPSYS_UNIX,
                                         (0120777u) << 16);
    // Entries are compressed, encrypted and written only here, so a failure at that stage shows up
    // as a nonzero return.
    return zip_close(za) == 0;
}

namespace {

// `size` zeros (1 MiB unless told) as a raw deflate stream, ended by a sync flush: primed with
// 32 KiB of zeros it decodes to the zeros that follow any other.
QByteArray deflated_zeros(bool primed, int size = 1 << 20) {
    // The input is always this 1 MiB buffer, so `size` must not exceed 1 MiB; an output buffer of
    // the same size is ample for zeros.
    const QByteArray zeros(1 << 20, '\0');
    z_stream zs{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, which is the form ZIP
    // method 8 stores.
    if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    if (primed) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(zeros.constData()), 32768);
    QByteArray out(1 << 20, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    zs.avail_in = uInt(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    // A sync flush ends on a byte boundary without marking a final block, so pieces can be
    // concatenated into one stream and closed later.
    const int r = deflate(&zs, Z_SYNC_FLUSH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    // An empty result means failure: deflate did not return Z_OK, or it left input unconsumed.
    return r == Z_OK && zs.avail_in == 0 ? out : QByteArray();
}

QByteArray le16(int v) {
    QByteArray b(2, '\0');
    qToLittleEndian<quint16>(quint16(v), b.data());
    return b;
}
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

} // namespace

namespace {

// Field order: signature, version needed, flags, method, time, date, CRC, compressed size,
// uncompressed size, name length, extra length (0), then the name.
QByteArray local_header(const QByteArray& name, int method, quint32 crc, quint32 packed,
                        quint32 size) {
    return QByteArray("PK\3\4", 4) + le16(63) + le16(0) + le16(method) + le16(0x6000) +
           le16(0x5A8C) + le32(crc) + le32(packed) + le32(size) + le16(int(name.size())) + le16(0) +
           name;
}

// One central record whose local-header offset is 0, because method_archive's lone entry starts
// the file. It is followed by an end record listing one entry, the record's size, and `at` as the
// directory offset.
QByteArray directory_and_end(const QByteArray& name, int method, quint32 crc, quint32 packed,
                             quint32 size, quint32 at) {
    const QByteArray central = QByteArray("PK\1\2", 4) + le16(0x033F) + le16(63) + le16(0) +
                               le16(method) + le16(0x6000) + le16(0x5A8C) + le32(crc) +
                               le32(packed) + le32(size) + le16(int(name.size())) + le16(0) +
                               le16(0) + le16(0) + le16(0) + le32(0100644u << 16) + le32(0) + name;
    return central + QByteArray("PK\5\6", 4) + le16(0) + le16(0) + le16(1) + le16(1) +
           le32(quint32(central.size())) + le32(at) + le16(0);
}

} // namespace

bool hand_zip(const QString& path, const std::vector<HandEntry>& entries) {
    QByteArray body, central;
    for (const HandEntry& e : entries) {
        // The CRC is always taken over the unpacked data, whatever the method.
        const quint32 crc = quint32(
            crc32(0L, reinterpret_cast<const Bytef*>(e.data.constData()), uInt(e.data.size())));
        QByteArray packed = e.data;
        if (e.deflated) {
            z_stream zs{};
            if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
            // deflateBound sizes the buffer so that one Z_FINISH call can emit the whole stream;
            // any result short of Z_STREAM_END fails the archive.
            packed.resize(qsizetype(deflateBound(&zs, uLong(e.data.size()))));
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.constData()));
            zs.avail_in = uInt(e.data.size());
            zs.next_out = reinterpret_cast<Bytef*>(packed.data());
            zs.avail_out = uInt(packed.size());
            const int r = deflate(&zs, Z_FINISH);
            packed.resize(qsizetype(zs.total_out));
            deflateEnd(&zs);
            if (r != Z_STREAM_END) return false;
        }
        const int method = e.deflated ? 8 : 0;
        // The local header starts where the body ends so far. Example: a first entry "a" with 3
        // stored bytes takes 30 + 1 + 3 = 34 bytes, so the second entry's `at` is 34.
        const quint32 at = quint32(body.size());
        // The shared `fields` keep the local and central headers identical from the flags through
        // the extra length.
        const QByteArray fields = le16(e.flags) + le16(method) + le16(0x6000) + le16(0x5A8C) +
                                  le32(crc) + le32(quint32(packed.size())) +
                                  le32(quint32(e.data.size())) + le16(int(e.name.size())) + le16(0);
        body += QByteArray("PK\3\4", 4) + le16(20) + fields + e.name + packed;
        // The central record adds version made by, then zeros for comment length, start disk and
        // internal attributes, then the external attributes with Unix mode 0100644, then the local
        // header offset.
        central += QByteArray("PK\1\2", 4) + le16(0x0314) + le16(20) + fields + le16(0) + le16(0) +
                   le16(0) + le32(0100644u << 16) + le32(at) + e.name;
    }
    // The directory starts right after the last local entry, so its offset is body.size(). With no
    // entries, the file is just this end record with zero counts.
    const QByteArray end = QByteArray("PK\5\6", 4) + le16(0) + le16(0) + le16(int(entries.size())) +
                           le16(int(entries.size())) + le32(quint32(central.size())) +
                           le32(quint32(body.size())) + le16(0);
    QDir().mkpath(QFileInfo(path).path());
    return write_all(path, body + central + end);
}

bool method_archive(const QString& path, const QByteArray& name, const QByteArray& data, int method,
                    const QByteArray& packed) {
    // The CRC and size describe `data`, while `packed` goes in verbatim under whatever method
    // number is given.
    const quint32 crc =
        quint32(crc32(0L, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
    const QByteArray local =
        local_header(name, method, crc, quint32(packed.size()), quint32(data.size()));
    // The directory begins just past the local header and the packed bytes.
    return write_all(path, local + packed +
                               directory_and_end(name, method, crc, quint32(packed.size()),
                                                 quint32(data.size()),
                                                 quint32(local.size() + packed.size())));
}

bool zero_archive(const QString& path, const QByteArray& name, int megabytes, bool deflated) {
    // Megabytes are shifted into a 32-bit byte count, and the claimed size equals the real one.
    const quint32 size = quint32(megabytes) << 20;
    return zero_archive_of(path, name, size, deflated, size);
}

bool zero_archive_of(const QString& path, const QByteArray& name, quint32 size, bool deflated,
                     quint32 claimed_size) {
    // Example: a size of 2.5 MiB (2,621,440 bytes) splits into whole = 2 pieces of a full MiB and
    // rest = 524,288 bytes.
    const quint32 whole = size >> 20, rest = size & ((1u << 20) - 1);
    const QByteArray zeros(1 << 20, '\0');
    const auto* bytes = reinterpret_cast<const Bytef*>(zeros.constData());
    // The CRC of one MiB of zeros is computed once. crc32_combine then extends the running CRC by
    // that block `whole` times, and by the rest's CRC last, without hashing those bytes again.
    const uLong one = crc32(0L, bytes, uInt(zeros.size()));
    uLong crc = crc32(0L, Z_NULL, 0);
    for (quint32 i = 0; i < whole; ++i)
        crc = crc32_combine(crc, one, z_off_t(1) << 20);
    if (rest) crc = crc32_combine(crc, crc32(0L, bytes, uInt(rest)), z_off_t(rest));
    // The first piece unprimed, every later one primed by the zeros before it.
    const QByteArray first = deflated_zeros(false), next = deflated_zeros(true);
    // The tail is primed only when full pieces come before it. Below 1 MiB it is the stream's only
    // piece, and when rest is zero there is no tail at all.
    const QByteArray last = rest ? deflated_zeros(whole > 0, int(rest)) : QByteArray();
    if (first.isEmpty() || next.isEmpty() || (rest && last.isEmpty())) return false;
    quint64 packed64 = size;
    if (deflated)
        packed64 = (whole ? quint64(first.size()) + quint64(next.size()) * (whole - 1) : 0) +
                   quint64(last.size()) + 2;
    // The packed size must fit the 32-bit header field, and 0xffffffff itself is refused.
    if (packed64 >= 0xffffffffu) return false;
    const quint32 packed = quint32(packed64);
    const int method = deflated ? 8 : 0;
    const QByteArray time = le16(0x6000), date = le16(0x5A8C); // 2025-04-12 12:00
    // The local header states `claimed_size` as the uncompressed size, while the CRC stays that of
    // `size` zeros.
    QByteArray local = QByteArray("PK\3\4", 4) + le16(20) + le16(0) + le16(method) + time + date +
                       le32(quint32(crc)) + le32(packed) + le32(claimed_size) +
                       le16(int(name.size())) + le16(0) + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(local) != local.size())
        return false;
    if (deflated) {
        // The unprimed first piece is followed by `next` repeated. Every later MiB encodes the
        // same zeros after the same 32 KiB of zeros, so one compressed block serves for all of
        // them.
        for (quint32 i = 0; i < whole; ++i) {
            const QByteArray& piece = i == 0 ? first : next;
            if (f.write(piece) != piece.size()) return false;
        }
        // The tail comes next, then two bytes that end the stream after the sync-flushed pieces.
        if (f.write(last) != last.size() || f.write("\3\0", 2) != 2) return false;
    } else if (!f.resize(local.size() + qint64(size)) || !f.seek(local.size() + qint64(size))) {
        return false; // the data: a hole of zeros
    }
    const quint32 directory = quint32(local.size()) + packed;
    const QByteArray central = QByteArray("PK\1\2", 4) + le16(0x031E) + le16(20) + le16(0) +
                               le16(method) + time + date + le32(quint32(crc)) + le32(packed) +
                               le32(claimed_size) + le16(int(name.size())) + le16(0) + le16(0) +
                               le16(0) + le16(0) + le32(0100644u << 16) + le32(0) + name;
    const QByteArray end = QByteArray("PK\5\6", 4) + le16(0) + le16(0) + le16(1) + le16(1) +
                           le32(quint32(central.size())) + le32(directory) + le16(0);
    // Every write and the final flush must succeed; the file closes when `f` goes out of scope.
    return f.write(central) == central.size() && f.write(end) == end.size() && f.flush();
}

QString program_output(const QString& program, const QStringList& args, int* status) {
    // The status stays -1 unless the program ran and exited normally.
    if (status) *status = -1;
    const QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty()) return {};
    QProcess p;
    p.start(found, args);
    // A missing program, failed start, timeout after two minutes or crash returns "". Only
    // standard output is read, because standard error stays on its own channel.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit) return {};
    // A nonzero exit code still returns the output, leaving it to the caller to judge.
    if (status) *status = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString seven_zip_program() {
    // The order of the list makes 7zz win when both are installed.
    for (const char* name : {"7zz", "7z"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty()) return found;
    }
    return {};
}

bool run_seven_zip(const QStringList& args, const QString& cwd) {
    const QString program = seven_zip_program();
    if (program.isEmpty()) return false;
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The caller's arguments get -bd and -y appended, which turn off the progress indicator and
    // answer yes to every prompt, so the run never waits for input.
    p.start(program, QStringList{args} << "-bd"
                                       << "-y");
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool libarchive_7z(const QString& path, const std::vector<SevenZipEntry>& entries) {
    archive* a = archive_write_new();
    // Every later step runs only while `ok` holds, and the loop stops at the first failure.
    bool ok = archive_write_set_format_7zip(a) == ARCHIVE_OK &&
              archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const SevenZipEntry& e : entries) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.constData());
        // A link carries its target in `data` and writes no data, while a file declares its size
        // before its bytes are written.
        if (e.link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.data.constData());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            archive_entry_set_size(entry, e.data.size());
        }
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             (e.link || archive_write_data(a, e.data.constData(), std::size_t(e.data.size())) ==
                            la_ssize_t(e.data.size()));
        // The entry is freed on every turn, whether or not the writes succeeded.
        archive_entry_free(entry);
    }
    // The close sits first in the expression so it runs even after an earlier failure; its result
    // joins theirs.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

namespace {

// A number as 7z headers write it: a first byte whose leading one bits count the bytes that
// follow (little-endian), its other bits the number's highest ones.
QByteArray number_7z(quint64 v) {
    // Example: 300 does not fit in 7 bits, but 300 >> 8 = 1 fits in the 6 bits left beside one
    // marker bit, which gives 0x81 followed by the low byte 0x2C.
    for (int extra = 0; extra < 8; ++extra)
        if ((v >> (8 * extra)) < (quint64(1) << (7 - extra))) {
            QByteArray out(1, char(((0xFF00 >> extra) & 0xFF) | (v >> (8 * extra))));
            for (int i = 0; i < extra; ++i)
                out += char((v >> (8 * i)) & 0xFF);
            return out;
        }
    // A number that needs all 64 bits gets 0xFF followed by eight bytes.
    QByteArray out(1, char(0xFF));
    for (int i = 0; i < 8; ++i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}

} // namespace

bool sevenzip_header_bomb(const QString& path, quint64 unpacked) {
    // The header: Header, FilesInfo, the count, End, then zeros.
    QByteArray header =
        QByteArray("\x01\x05", 2) + number_7z((unpacked - 16) / 2) + QByteArray(1, '\0');
    // Example: unpacked = 1000 gives a count of 492, encoded in two bytes, so 5 header bytes are
    // followed by 995 zeros. An `unpacked` smaller than those leading bytes is refused.
    if (quint64(header.size()) > unpacked) return false;
    header += QByteArray(qsizetype(unpacked) - header.size(), '\0');
    // Packed as 7-Zip packs headers: raw LZMA, its five property bytes in the folder.
    lzma_options_lzma options;
    // Preset 6 with a 1 MiB dictionary; lzma_lzma_preset returns true on failure.
    if (lzma_lzma_preset(&options, 6)) return false;
    options.dict_size = 1 << 20;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    // The five property bytes are produced separately for the folder description below, because a
    // raw encoder leaves them out of its stream.
    if (lzma_properties_encode(filters, props) != LZMA_OK) return false;
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK) return false;
    // The room assumes the zeros pack to under 1/64 of their size plus 64 KiB. A stream that does
    // not fit stops short of LZMA_STREAM_END, and the function fails.
    QByteArray packed(qsizetype(unpacked / 64 + (1 << 16)), '\0');
    z.next_in = reinterpret_cast<const std::uint8_t*>(header.constData());
    z.avail_in = std::size_t(header.size());
    z.next_out = reinterpret_cast<std::uint8_t*>(packed.data());
    z.avail_out = std::size_t(packed.size());
    const lzma_ret r = lzma_code(&z, LZMA_FINISH);
    packed.truncate(packed.size() - qsizetype(z.avail_out));
    lzma_end(&z);
    if (r != LZMA_STREAM_END) return false;

    // The header a reader decodes first, describing one folder that holds `packed` with the
    // property bytes and unpacks to `unpacked` bytes.
    const QByteArray encoded =
        QByteArray("\x17\x06\x00\x01\x09", 5) + number_7z(quint64(packed.size())) +
        QByteArray("\x00\x07\x0b\x01\x00\x01\x23\x03\x01\x01\x05", 11) +
        QByteArray(reinterpret_cast<const char*>(props), 5) + QByteArray("\x0c", 1) +
        number_7z(unpacked) + QByteArray("\x00\x00", 2);
    // A 20-byte start header: the next header's offset (packed.size(), since the packed stream
    // sits between the start header and `encoded`), its size, and its CRC.
    QByteArray start(20, '\0');
    qToLittleEndian<quint64>(quint64(packed.size()), start.data());
    qToLittleEndian<quint64>(quint64(encoded.size()), start.data() + 8);
    qToLittleEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(encoded.constData()), uInt(encoded.size()))),
        start.data() + 16);
    QByteArray file = QByteArray("7z\xbc\xaf\x27\x1c\x00\x04", 8);
    QByteArray crc(4, '\0');
    qToLittleEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(start.constData()), uInt(start.size()))),
        crc.data());
    // The file is laid out as signature and version, the start header's CRC, the start header, the
    // packed stream, then `encoded`.
    file += crc + start + packed + encoded;
    return write_all(path, file);
}

// The SHA-1 of every file under `root` that is no archive, and of every entry of every archive
// there: what must still exist somewhere after a run that deletes (an archive whose every entry
// went elsewhere may go). The hash cache is the run's own.
QSet<QByteArray> every_byte_sequence(const QString& root) {
    QSet<QByteArray> out;
    // Hidden files are included, and every subfolder is walked.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Any path containing that name anywhere is skipped.
        if (path.contains("cache.sqlite")) continue;
        // A file counts as an archive only when the engine offers a backend for its kind;
        // otherwise its raw bytes are hashed.
        const std::unique_ptr<ArchiveBackend> backend = backend_for(archive_kind(path), {});
        if (!backend) {
            out.insert(QCryptographicHash::hash(read_all(path), QCryptographicHash::Sha1));
            continue;
        }
        QByteArray entry;
        EntrySink sink;
        // The buffer is cleared at each new entry, and folders are declined by returning false.
        sink.wants = [&](const ArchiveEntry& e) {
            entry.clear();
            return !e.folder;
        };
        sink.data = [&](const char* data, std::size_t size) { entry.append(data, qsizetype(size)); };
        // The hash goes in after every finished entry, even when the read failed; the EXPECT
        // records that failure against the path.
        sink.done = [&](const Result& r) {
            EXPECT_TRUE(r.ok()) << path.toStdString();
            out.insert(QCryptographicHash::hash(entry, QCryptographicHash::Sha1));
        };
        EXPECT_TRUE(backend->read_entries(path, {}, sink, {}).ok()) << path.toStdString();
    }
    return out;
}

QByteArray with_prefix_and_comment(QByteArray zip, const QByteArray& prefix,
                                   const QByteArray& comment) {
    // Assumes the last end-record signature is the real one and that its comment is empty, so the
    // new comment can simply go at the file's end.
    const qsizetype end = zip.lastIndexOf("PK\x05\x06");
    const auto u32 = [&](qsizetype at) {
        return quint32(quint8(zip[at])) | quint32(quint8(zip[at + 1])) << 8 |
               quint32(quint8(zip[at + 2])) << 16 | quint32(quint8(zip[at + 3])) << 24;
    };
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char(v >> (8 * i));
    };
    // The central directory's offset, read from 16 bytes into the end record.
    const quint32 cd = u32(end + 16);
    // cd + 42 is the first central record's local-header offset. Example: a 100-byte prefix turns
    // 0 into 100.
    put32(cd + 42, u32(cd + 42) + quint32(prefix.size())); // its one entry's local header
    // The directory offset moves by the same amount, so 500 becomes 600.
    put32(end + 16, cd + quint32(prefix.size()));
    // The comment length is written as 16 bits little-endian at end + 20.
    zip[end + 20] = char(comment.size() & 0xff);
    zip[end + 21] = char(comment.size() >> 8);
    return prefix + zip + comment;
}

} // namespace vt::test
