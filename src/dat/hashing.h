#pragma once

#include "common/cancel.h"
#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// The checksums an audit compares with a DAT file's: CRC-32 always (every DAT and every archive
// directory carries it), SHA-1 and MD5 only when the DAT asks for them, since they cost far more
// than the CRC. All of them are computed in one pass, so a file is read once whatever is asked.

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace vt {

struct Hashes {
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    QByteArray sha1; // 20 raw bytes when asked for, else empty
    QByteArray md5;  // 16 raw bytes when asked for, else empty

    bool operator==(const Hashes&) const = default;
};

// CRC-32, and SHA-1 / MD5 when asked, in one pass over the data as it streams by. finish() gives
// the result and readies the hasher for the next stream, so one hasher serves a whole run.
class Hasher {
public:
    Hasher(bool sha1, bool md5);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(const void* data, std::size_t size);
    Hashes finish();
    // Whether every step of the digests has worked (libcrypto can refuse one, e.g. when it is
    // out of memory). A hasher that failed stays failed and gives empty digests, never wrong
    // ones; the CRC and the size go on being counted.
    Result status() const { return m_status; }

private:
    void start();
    void fail(const char* step);

    bool m_want_sha1;
    bool m_want_md5;
    EVP_MD_CTX* m_sha1 = nullptr;
    EVP_MD_CTX* m_md5 = nullptr;
    std::int64_t m_size = 0;
    std::uint32_t m_crc = 0;
    Result m_status;
};

// Streams a regular file (open_regular: never blocks on a FIFO) to `sink` in reads of up to
// 1 MiB; `opened_size` gets its size as it was opened. The cancel token is looked at between
// reads: a stop ends with kStopped.
Result stream_file(const QString& path, const std::function<void(const char*, std::size_t)>& sink,
                   const CancelToken& cancel = {}, std::int64_t* opened_size = nullptr);

// Streams a regular file (open_regular: never blocks on a FIFO) through a Hasher in 1 MiB reads:
// memory stays flat whatever the file's size. The cancel token is looked at between reads; a
// stop ends with kStopped and leaves `out` alone, as does any failure.
Result hash_file(const QString& path, bool sha1, bool md5, Hashes* out,
                 const CancelToken& cancel = {});

// Lower-case hex, the way DAT files write their digests.
QString hex(const QByteArray& raw);

} // namespace vt
