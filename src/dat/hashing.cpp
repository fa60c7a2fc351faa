#include "dat/hashing.h"

#include "archive/results.h"
#include "common/disk.h"
#include "common/errors.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vt {

namespace {

// The data is fed to each checksum in slices this small, so that the CRC and the digests read
// it from the processor's cache rather than each from memory: a 1 MiB read passed whole to one
// and then the other would be fetched twice.
constexpr std::size_t kSlice = std::size_t(16) << 10;

constexpr std::size_t kReadSize = std::size_t(1) << 20;

QString openssl_words() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return QStringLiteral("no reason given");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

Hasher::Hasher(bool sha1, bool md5)
    : m_want_sha1(sha1)
    , m_want_md5(md5) {
    if (m_want_sha1 && !(m_sha1 = EVP_MD_CTX_new())) fail("EVP_MD_CTX_new");
    if (m_want_md5 && !(m_md5 = EVP_MD_CTX_new())) fail("EVP_MD_CTX_new");
    start();
}

Hasher::~Hasher() {
    EVP_MD_CTX_free(m_sha1);
    EVP_MD_CTX_free(m_md5);
}

void Hasher::fail(const char* step) {
    // The first failure is the one that explains the rest.
    if (m_status.ok())
        m_status = {kDeviceIoError,
                    QStringLiteral("%1 failed: %2").arg(QLatin1String(step), openssl_words())};
}

void Hasher::start() {
    m_size = 0;
    m_crc = 0;
    if (!m_status.ok()) return;
    if (m_sha1 && EVP_DigestInit_ex(m_sha1, EVP_sha1(), nullptr) != 1) fail("SHA-1 start");
    if (m_md5 && EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr) != 1) fail("MD5 start");
}

void Hasher::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_size += std::int64_t(size);
    while (size > 0) {
        const std::size_t n = std::min(size, kSlice);
        m_crc = crc32_update(m_crc, bytes, n);
        if (m_status.ok()) {
            if (m_sha1 && EVP_DigestUpdate(m_sha1, bytes, n) != 1) fail("SHA-1");
            if (m_md5 && EVP_DigestUpdate(m_md5, bytes, n) != 1) fail("MD5");
        }
        bytes += n;
        size -= n;
    }
}

Hashes Hasher::finish() {
    Hashes out;
    out.size = m_size;
    out.crc = m_crc;
    const auto digest = [this](EVP_MD_CTX* ctx, int length, const char* step) {
        QByteArray raw(length, Qt::Uninitialized);
        unsigned int written = 0;
        if (EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(raw.data()), &written) != 1) {
            fail(step);
            return QByteArray();
        }
        if (int(written) != length) {
            fail(step);
            return QByteArray();
        }
        return raw;
    };
    if (m_status.ok() && m_sha1) out.sha1 = digest(m_sha1, 20, "SHA-1 end");
    if (m_status.ok() && m_md5) out.md5 = digest(m_md5, 16, "MD5 end");
    // Digests are all or nothing: a caller that missed status() must not take half an answer.
    if (!m_status.ok()) {
        out.sha1.clear();
        out.md5.clear();
    }
    start();
    return out;
}

Result stream_file(const QString& path, const std::function<void(const char*, std::size_t)>& sink,
                   const CancelToken& cancel, std::int64_t* opened_size) {
    Result why;
    FileStamp stamp;
    const UniqueFd fd = open_regular(path, &why, &stamp);
    if (!fd.valid()) return why;
    if (opened_size) *opened_size = stamp.size;
    // Most ROMs are far smaller than one read: their buffer is only as large as they are (and a
    // byte more, so that the first read already finds the end), left unfilled until read into.
    const std::size_t wanted = std::size_t(std::max<std::int64_t>(stamp.size, 0)) + 1;
    const std::size_t buffer_size = std::clamp(wanted, kSlice, kReadSize);
    const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    for (;;) {
        if (cancel.requested()) return Result::failure(kStopped, QStringLiteral("stopped"));
        const std::int64_t n = read_full(fd.get(), buffer.get(), buffer_size);
        if (n < 0) return system_failure(errno);
        if (n == 0) break;
        sink(buffer.get(), std::size_t(n));
    }
    return {};
}

Result hash_file(const QString& path, bool sha1, bool md5, Hashes* out, const CancelToken& cancel) {
    Hasher hasher(sha1, md5);
    if (Result r = stream_file(
            path, [&](const char* data, std::size_t size) { hasher.update(data, size); }, cancel);
        !r.ok())
        return r;
    Hashes hashes = hasher.finish();
    if (Result r = hasher.status(); !r.ok()) return r;
    if (out) *out = std::move(hashes);
    return {};
}

QString hex(const QByteArray& raw) {
    return QString::fromLatin1(raw.toHex());
}

} // namespace vt
