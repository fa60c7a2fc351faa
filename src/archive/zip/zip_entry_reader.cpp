/*
 * Opens one ZIP entry for streaming reads, through libzip where it can and otherwise through one
 * libarchive reader that is made on first need. EntryOpener::open looks at the entry's stat first:
 * it refuses encryption that neither library is known to read, and sends AES or an unsupported
 * compression method to libarchive. Every other entry gets a libzip file handle. Both reader
 * classes return -1 on failure and keep the reason in m_failure, which callers read through
 * failure().
 */
#include "archive/zip/zip_entry_reader.h"

#include "archive/libarchive/zip_entries.h"
#include "archive/results.h"
#include "archive/zip/zip_open.h"

namespace vt {

namespace {

// True only when stat marks the encryption method valid and it is one of the three AES strengths,
// so an entry whose method is unknown counts as not AES.
bool is_aes(const zip_stat_t& st) {
    return (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
           (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
            st.encryption_method == ZIP_EM_AES_256);
}

class LibzipData final : public EntryData {
public:
    LibzipData(zip_file_t* zf, bool encrypted)
        : m_zf(zf)
        , m_encrypted(encrypted) {}
    // The reader owns zf and closes it on destruction.
    ~LibzipData() override { zip_fclose(m_zf); }
    std::int64_t read(char* buffer, std::size_t size) override {
        const zip_int64_t n = zip_fread(m_zf, buffer, size);
        if (n < 0) {
            // Turns libzip's error code into the program's own result code.
            const int result = read_result_of(zip_error_code_zip(zip_file_get_error(m_zf)));
            // A wrong password passes the traditional encryption's one-byte check once in 256
            // and then fails on the data: for an encrypted entry that is the password, not
            // damage.
            m_failure =
                m_encrypted && result_means_damage(result)
                    ? Result::failure(kWrongPassword,
                                      QStringLiteral("the password does not open it (%1)")
                                          .arg(QString::fromLocal8Bit(zip_file_strerror(m_zf))))
                    : Result::failure(result, QString::fromLocal8Bit(zip_file_strerror(m_zf)));
        }
        // n is returned as it is, so -1 reaches the caller with m_failure already set.
        return n;
    }

private:
    zip_file_t* m_zf;
    bool m_encrypted;
};

class LibarchiveData final : public EntryData {
public:
    explicit LibarchiveData(LibarchiveZipEntries& entries)
        : m_entries(entries) {}
    std::int64_t read(char* buffer, std::size_t size) override {
        const std::int64_t n = m_entries.read(buffer, size);
        // The reason is copied from the shared reader when the failure happens.
        if (n < 0) m_failure = m_entries.failure();
        return n;
    }

private:
    // A reference, not owned: the opener's m_other must outlive this object.
    LibarchiveZipEntries& m_entries;
};

} // namespace

EntryOpener::EntryOpener(zip_t* za, QString path, QString password,
                         std::vector<std::uint64_t> offsets)
    : m_za(za)
    , m_path(std::move(path))
    , m_password(std::move(password))
    , m_offsets(std::move(offsets)) {}

EntryOpener::~EntryOpener() = default;

std::unique_ptr<EntryData> EntryOpener::open(zip_int64_t index, Result* why) {
    zip_stat_t st;
    zip_stat_init(&st);
    // zip_stat_init clears st first, so any field libzip does not fill stays marked invalid and
    // the checks below treat it as absent.
    zip_stat_index(m_za, zip_uint64_t(index), 0, &st);
    const bool aes = is_aes(st);
    const bool unknown_encryption = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                                    st.encryption_method != ZIP_EM_NONE && !aes &&
                                    !zip_encryption_method_supported(st.encryption_method, 0);
    const bool other_method =
        (st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0);
    // An encryption nobody here reads is turned away before libzip is asked to open the entry
    // (its failed opens of such entries leak).
    if (unknown_encryption) {
        *why = Result::failure(kUnsupported,
                               QStringLiteral("encrypted in a way this program cannot read"));
        return nullptr;
    }
    if (aes || other_method) {
        // AES cannot be read without a password, so this fails before libarchive is opened.
        if (aes && m_password.isEmpty()) {
            *why = Result::failure(kWrongPassword, QStringLiteral("a password is needed"));
            return nullptr;
        }
        // Made once and reused by later entries, each LibarchiveData reading through this same
        // object.
        if (!m_other)
            m_other = std::make_unique<LibarchiveZipEntries>(m_path, m_password, m_offsets);
        // Passes the size when stat knows it, else -1.
        if (const Result r =
                m_other->seek(index, (st.valid & ZIP_STAT_SIZE) ? std::int64_t(st.size) : -1);
            !r.ok()) {
            *why = r;
            return nullptr;
        }
        return std::make_unique<LibarchiveData>(*m_other);
    }
    zip_file_t* zf = zip_fopen_index(m_za, zip_uint64_t(index), 0);
    if (!zf) {
        *why = Result::failure(read_result_of(zip_error_code_zip(zip_get_error(m_za))),
                               QString::fromLocal8Bit(zip_strerror(m_za)));
        return nullptr;
    }
    // Any encryption counts here, including the traditional kind, so LibzipData can report a wrong
    // password instead of damage.
    return std::make_unique<LibzipData>(zf, (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                                                st.encryption_method != ZIP_EM_NONE);
}

} // namespace vt
