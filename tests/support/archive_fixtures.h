#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace vt::test {

// The whole content of a file ("" when it cannot be read).
QByteArray read_all(const QString& path);
// Replaces a file's content; false when that failed.
bool write_all(const QString& path, const QByteArray& bytes);

// Data that deflates a little but not to nothing, like a ROM.
QByteArray rom(int size, char seed);
// Runs, noise and repeats in random turns, the same for the same seed: data where a deflate
// stream cut in the wrong place shows.
QByteArray varied(int size, quint32 seed);

// The names of an archive's entries, in its directory's order ({"<cannot be opened>"} when
// libzip cannot open it).
QStringList entry_names(const QString& archive);

// Whether Info-ZIP's unzip is installed; `unzip -t` over an archive (false when it is not).
bool have_unzip();
bool unzip_tests_sound(const QString& archive, const QString& password = {});

// An archive written by libzip directly, for what the engine would never write itself:
// hostile names (taken as raw bytes), stored entries, AES encryption, a link entry.
struct RawArchiveOptions {
    bool store = false; // entries stored rather than deflated
    const char* aes_password = nullptr;
    bool link_last = false; // the last entry is a symbolic link
};
bool raw_archive(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& files,
                 const RawArchiveOptions& options = {});

// A ZIP archive written byte by byte, for names libzip would not write as given: each entry's
// name taken as its bytes with the general-purpose flags given (0x800: the name is UTF-8),
// deflated or stored. Local and central headers agree; no extra fields.
struct HandEntry {
    QByteArray name;
    QByteArray data;
    int flags = 0;
    bool deflated = true;
};
bool hand_zip(const QString& path, const std::vector<HandEntry>& entries);

// A ZIP archive (one entry, as raw_archive writes it) made a self-extractor's: `prefix` before
// it, its directory's offsets moved to match, and `comment` as its archive comment.
QByteArray with_prefix_and_comment(QByteArray zip, const QByteArray& prefix,
                                   const QByteArray& comment);

// What a program installed here prints on standard output for `args` (its exit status in
// `status` when given); "" and -1 when it is not installed or does not finish.
QString program_output(const QString& program, const QStringList& args, int* status = nullptr);

// 7-Zip's command-line program (7zz or 7z), "" when neither is installed; runs it in `cwd` and
// says whether it succeeded.
QString seven_zip_program();
bool run_seven_zip(const QStringList& args, const QString& cwd);

// A 7z archive written by libarchive, for names 7-Zip would never store: each entry a file with
// its data, or (with `link` set) a symbolic link to that text.
struct SevenZipEntry {
    QByteArray name;
    QByteArray data;
    bool link = false;
};
bool libarchive_7z(const QString& path, const std::vector<SevenZipEntry>& entries);

// An archive of one entry written by hand: `data`'s checksum and size, stored as `packed` with
// the method number `method` (for methods no tool here writes into ZIP archives).
bool method_archive(const QString& path, const QByteArray& name, const QByteArray& data, int method,
                    const QByteArray& packed);

// An archive of one entry `name` holding `megabytes` MiB of zero bytes (under 4 GiB), written
// straight rather than by the engine, quick to make whatever its size: deflated, it is one block
// of compressed zeros repeated; stored, its data is a hole in a sparse file. For the work that
// must be stoppable inside one large entry.
bool zero_archive(const QString& path, const QByteArray& name, int megabytes, bool deflated);
// The same for any size up to 4 GiB less a byte, with `claimed_size` in its headers where a test
// needs an archive that lies about what it unpacks to.
bool zero_archive_of(const QString& path, const QByteArray& name, quint32 size, bool deflated,
                     quint32 claimed_size);

// A 7z archive whose header, packed with LZMA, unpacks to `unpacked` bytes: a file count of half
// that (as many as the bytes could hold) and nothing behind it but zeros. A reader that makes
// room for the files it is told of before it reads them asks for gigabytes from a few kilobytes.
bool sevenzip_header_bomb(const QString& path, quint64 unpacked);

// The SHA-1 of every file under `root` that is no archive, and of every entry of every archive
// there (a hash cache named cache.sqlite left out): what must still exist somewhere after a run
// that deletes.
QSet<QByteArray> every_byte_sequence(const QString& root);

} // namespace vt::test
