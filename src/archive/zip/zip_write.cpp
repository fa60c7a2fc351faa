#include "archive/results.h"
#include "archive/zip/deflate_work.h"
#include "archive/zip/torrentzip.h"
#include "archive/zip/zip.h"
#include "archive/zip/zip_entry_reader.h"
#include "archive/zip/zip_file_source.h"
#include "archive/zip/zip_layout.h"
#include "archive/zip/zip_names.h"
#include "archive/zip/zip_open.h"
#include "archive/zip/zip_read_ahead.h"
#include "archive/zip/zip_split_source.h"
#include "archive/zip/zip_write_policy.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/file_system.h"
#include "common/leftovers.h"
#include "common/paths.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <numeric>
#include <optional>
#include <sys/stat.h>

namespace vt {

std::vector<std::size_t> WritePolicy::order(const std::vector<PlannedFile>& files) const {
    std::vector<std::size_t> out(files.size());
    std::iota(out.begin(), out.end(), std::size_t(0));
    return out;
}

void WritePolicy::attributes(const PlannedFile& file, zip_uint8_t* opsys,
                             zip_uint32_t* attributes) const {
    *opsys = ZIP_OPSYS_UNIX;
    *attributes = zip_uint32_t(file.mode & 0xFFFF) << 16;
    if ((file.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) *attributes |= 0x01; // read-only
}

const WritePolicy& ordinary_write_policy() {
    static const WritePolicy ordinary;
    return ordinary;
}

namespace {

class TorrentZipPolicy final : public WritePolicy {
public:
    bool writes_whole() const override { return true; }
    QString refusal(const QString& password) const override {
        return password.isEmpty() ? QString()
                                  : QStringLiteral("TorrentZip archives hold no password");
    }
    Result check_whole(const QString& path) const override { return check_torrentzip(path); }
    QByteArray whole_name(const QString& entry) const override {
        bool utf8 = false;
        return torrentzip_name(entry, &utf8);
    }
    Result write_whole(const WholeWrite& w) const override {
        std::vector<TorrentZipEntry> entries;
        entries.reserve(w.files->size() + std::size_t(w.empty_folders.size()));
        for (const PlannedFile& p : *w.files)
            entries.push_back({p.file.entry, p.file.path});
        for (const QString& folder : w.empty_folders)
            entries.push_back({folder, {}});
        return write_torrentzip(w.fd, entries, w.spool_folder, w.cancel, {}, w.torrentzip_ahead);
    }
};

} // namespace

const WritePolicy& torrentzip_write_policy() {
    static const TorrentZipPolicy torrentzip;
    return torrentzip;
}

namespace {

Result stopped() {
    return Result::failure(kStopped, QStringLiteral("stopped"));
}

// Reads an entry to its end (the format's check on the way) and gives the checksum and size of
// what came out.
Result read_entry_back(EntryOpener& opener, zip_int64_t index, std::uint32_t* crc,
                       std::int64_t* size, const CancelToken& cancel) {
    Result why;
    std::unique_ptr<EntryData> data = opener.open(index, &why);
    if (!data) return why;
    std::vector<char> buffer(1 << 20);
    std::uint32_t value = 0;
    std::int64_t total = 0;
    std::int64_t n;
    while ((n = data->read(buffer.data(), buffer.size())) > 0) {
        value = crc32_update(value, buffer.data(), std::size_t(n));
        total += n;
        if (cancel.requested()) return stopped();
    }
    if (n < 0) return data->failure();
    *crc = value;
    *size = total;
    return {};
}

// One compress call, in its stages: check what is given, plan the archive, add the entries,
// commit it, read it back.
class ZipWrite {
public:
    ZipWrite(const Zip& engine, const std::vector<SourceFile>& files)
        : m_z(engine)
        , m_given(files)
        , m_policy(engine.policy ? *engine.policy : ordinary_write_policy()) {}

    Result run() {
        for (Result (ZipWrite::*stage)() : {&ZipWrite::check, &ZipWrite::plan, &ZipWrite::add,
                                            &ZipWrite::write, &ZipWrite::place, &ZipWrite::report})
            if (Result r = (this->*stage)(); !r.ok()) return r;
        return m_result;
    }

    ~ZipWrite() {
        m_za.reset(); // before the source it writes through
        // A new archive that never took its name goes; ours alone, under a name no one else
        // picks.
        if (m_own_temp && !m_placed) {
            m_out.reset();
            ::unlink(native_path(m_written).constData());
        }
    }

private:
    // Every source is a regular file, the archive may be written and is none of them; nothing
    // has been written yet.
    Result check() {
        // No file is a caller's slip, except in a layout written whole: an archive of empty
        // folders only, or one rebuilt from an archive of nothing, is an archive there too.
        const bool whole_without_files =
            m_policy.writes_whole() && (m_z.fresh_file || !m_z.empty_folders.isEmpty());
        if (m_given.empty() && !whole_without_files)
            return Result::failure(kNothingMatched, QStringLiteral("no file matched"));
        if (const QString why = m_policy.refusal(m_z.password); !why.isEmpty())
            return Result::failure(kUnsupported, why);
        for (const SourceFile& f : m_given) {
            if (f.stored) {
                if (Result r = plan_stored(f); !r.ok()) return r;
                continue;
            }
            struct stat st {};
            if (::stat(native_path(f.path).constData(), &st) != 0)
                return Result::failure(kSourceUnreadable,
                                       f.path + QStringLiteral(": ") + system_failure(errno).why);
            if (!S_ISREG(st.st_mode))
                return Result::failure(kSourceUnreadable,
                                       f.path + QStringLiteral(": not a regular file"));
            m_files.push_back({f, FileStamp::of(st), std::uint32_t(st.st_mode)});
        }
        m_archive = behind_links(m_z.archive_path);
        if (m_archive.isEmpty())
            return Result::failure(kArchiveWriteFailed,
                                   m_z.archive_path + QStringLiteral(": a broken link"));
        // Another run must not add to, replace or rebuild this archive meanwhile: held until
        // every file was read back and, when asked, deleted.
        if (!m_z.fresh_file)
            if (Result r = claim_archive(m_archive, &m_claim); !r.ok()) return r;
        // An archive never stores itself: it would be deleted as its own original.
        if (const auto archive = stamp_of(m_archive)) {
            m_replacing = true;
            m_before = *archive;
            for (const PlannedFile& p : m_files)
                if (p.stamp.same_file(*archive))
                    return Result::failure(kSourceIsArchive,
                                           p.file.path +
                                               QStringLiteral(": is the archive being written"));
            // A user's read-only archive is left alone, even where the folder would allow
            // replacing it.
            if (const Result r = check_rewritable(m_archive); !r.ok())
                return archive_result_of(r).about(m_archive);
            // A layout written whole is made anew; what the archive holds would have to be
            // rebuilt with it.
            if (m_policy.writes_whole() && !m_z.fresh_file)
                return Result::failure(kUnsupported,
                                       m_archive + QStringLiteral(": it exists already; a "
                                                                  "TorrentZip archive is written "
                                                                  "whole (ReCompress it as "
                                                                  "TorrentZip to add files)"));
        } else if (const Result r = file_system().check_writable_folder(folder_part(m_archive));
                   !r.ok()) {
            return Result::failure(kArchiveReadOnly,
                                   folder_part(m_archive) + QStringLiteral(": ") + r.why);
        }
        return {};
    }

    // An archive's entry stored as a file: what the file would be had it been unpacked (its
    // time, a new file's mode, read-only as the entry was), read from the archive, opened once
    // for every entry of the call.
    Result plan_stored(const SourceFile& f) {
        if (!m_stored_fd.valid()) {
            Result why;
            FileStamp stamp;
            m_stored_fd = open_regular(f.path, &why, &stamp);
            if (!m_stored_fd.valid())
                return Result::failure(kSourceUnreadable, f.path + QStringLiteral(": ") + why.why);
            m_stored_path = f.path;
        } else if (f.path != m_stored_path) {
            return Result::failure(kUnsupported,
                                   QStringLiteral("the entries stored come from one archive"));
        }
        FileStamp stamp;
        stamp.size = std::int64_t(f.stored->size);
        const std::int64_t mtime = f.stored->mtime >= 0 ? f.stored->mtime : std::int64_t(::time(nullptr));
        stamp.mtime_ns = mtime * 1000000000;
        mode_t mode = S_IFREG | new_file_mode();
        if (f.stored->read_only) mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
        m_files.push_back({f, stamp, std::uint32_t(mode)});
        return {};
    }

    // The archive opened (or made) to be written beside, the entries it already holds checked
    // against the files, the order and the deflating decided.
    Result plan() {
        if (Result r = open_beside(); !r.ok()) return r;
        if (m_policy.writes_whole()) return {};
        zip_error_t error;
        zip_error_init(&error);
        m_za.reset(m_split->open(ZIP_CREATE | ZIP_CHECKCONS, &error));
        if (!m_za) {
            const int ze = zip_error_code_zip(&error);
            const QString text = zip_error_text(&error);
            zip_error_fini(&error);
            if (ze == ZIP_ER_EXISTS) return names_twice(m_archive, kArchiveInconsistent, ze);
            return Result::failure(write_result_of(ze), m_archive + QStringLiteral(": ") + text);
        }
        zip_error_fini(&error);
        // An entry of the same name already in the archive is replaced only by the same file:
        // another file's data there may be all that is left of it.
        const NameIndex existing(m_za.get());
        std::vector<bool> replaced(
            std::size_t(std::max<zip_int64_t>(zip_get_num_entries(m_za.get(), 0), 0)), false);
        for (const PlannedFile& p : m_files) {
            const zip_int64_t old = existing.find(p.file);
            if (old < 0) continue;
            if (std::size_t(old) < replaced.size()) replaced[std::size_t(old)] = true;
            zip_stat_t st;
            zip_stat_init(&st);
            std::uint32_t crc = 0;
            std::int64_t size = 0;
            const bool same = zip_stat_index(m_za.get(), zip_uint64_t(old), 0, &st) == 0 &&
                              std::int64_t(st.size) == p.stamp.size &&
                              file_crc(p.file.path, &crc, &size).ok() && crc == st.crc;
            if (!same)
                return Result::failure(
                    kEntryClash, m_archive + QStringLiteral(": already holds a different \"") +
                                     p.file.entry + QStringLiteral("\" (") + p.file.path +
                                     QStringLiteral(" was not added)"));
        }
        // What the archive holds and keeps, to be found again in the new one.
        for (std::size_t i = 0; i < replaced.size(); ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (replaced[i] || zip_stat_index(m_za.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || !st.name)
                continue;
            m_kept.push_back({QByteArray(st.name), st.size, st.comp_size, st.crc});
        }
        m_order = m_policy.order(m_files);
        m_level = std::clamp(m_z.compression_level, 0, 9);
        // Deflating is the engine's, on every core: the files planned by the run, or by this
        // call.
        if (m_level > 0 && m_policy.engine_deflates()) {
            m_deflater = m_z.ahead;
            if (!m_deflater || m_deflater->level() != m_level) {
                m_own_ahead.emplace(m_level, m_z.cancel);
                for (const std::size_t i : m_order) {
                    const SourceFile& f = m_files[i].file;
                    if (f.stored)
                        m_own_ahead->plan_entry(m_stored_fd.get(), *f.stored);
                    else
                        m_own_ahead->plan(f.path);
                }
                m_own_ahead->start();
                m_deflater = &*m_own_ahead;
            }
        }
        return {};
    }

    Result add() {
        if (m_policy.writes_whole()) return {};
        const QByteArray pw = m_z.password.toUtf8();
        for (const std::size_t i : m_order) {
            const PlannedFile& p = m_files[i];
            auto source = std::make_unique<FileSource>(p.file.path, p.stamp, m_deflater, m_z.cancel,
                                                       m_z.file_progress);
            if (p.file.stored) source->take_from_entry(m_stored_fd.get(), &*p.file.stored);
            zip_source_t* src = source->make_source();
            if (!src) return Result::failure(kArchiveWriteFailed, QStringLiteral("out of memory"));
            const QByteArray name = stored_name(p.file);
            zip_int64_t index = zip_file_add(m_za.get(), name.constData(), src,
                                             ZIP_FL_OVERWRITE | name_flags(p.file));
            if (index < 0 && p.file.raw_utf8) // marked UTF-8 but not: kept as the bytes they are
                index = zip_file_add(m_za.get(), name.constData(), src,
                                     ZIP_FL_OVERWRITE | ZIP_FL_ENC_CP437);
            if (index < 0) {
                zip_source_free(src);
                return Result::failure(kArchiveWriteFailed,
                                       p.file.entry + QStringLiteral(": ") +
                                           QString::fromLocal8Bit(zip_strerror(m_za.get())));
            }
            m_sources.push_back(std::move(source));
            m_source_of.insert(i, m_sources.size() - 1);
            const auto at = zip_uint64_t(index);
            zip_set_file_compression(m_za.get(), at, m_level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     zip_uint32_t(m_level));
            if (!pw.isEmpty() &&
                zip_file_set_encryption(m_za.get(), at, ZIP_EM_TRAD_PKWARE, pw.constData()) != 0)
                return Result::failure(kUnsupported,
                                       QString::fromLocal8Bit(zip_strerror(m_za.get())));
            zip_uint8_t opsys = ZIP_OPSYS_UNIX;
            zip_uint32_t attributes = 0;
            m_policy.attributes(p, &opsys, &attributes);
            zip_file_set_external_attributes(m_za.get(), at, 0, opsys, attributes);
        }
        const QByteArray comment = m_policy.comment();
        if (!comment.isEmpty() && zip_set_archive_comment(m_za.get(), comment.constData(),
                                                          zip_uint16_t(comment.size())) != 0)
            return Result::failure(kArchiveWriteFailed,
                                   QString::fromLocal8Bit(zip_strerror(m_za.get())));
        // libzip asks between its steps too (copying the entries an archive already holds).
        zip_register_cancel_callback_with_state(
            m_za.get(),
            [](zip_t*, void* ud) {
                return static_cast<const CancelToken*>(ud)->requested() ? 1 : 0;
            },
            nullptr, const_cast<CancelToken*>(&m_z.cancel));
        return {};
    }

    // Where the new archive is written: a file of the caller's own, or a new file beside the
    // archive under a temporary name (the Replacement's when the archive exists).
    Result open_beside() {
        if (m_z.fresh_file) {
            m_out.reset(::open(native_path(m_archive).constData(),
                               O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
            if (!m_out.valid())
                return Result::failure(kArchiveWriteFailed, m_archive + QStringLiteral(": ") +
                                                                system_failure(errno).why);
            m_written = m_archive;
            m_split = std::make_unique<SplitSource>(m_out.get(), m_z.cancel);
            return {};
        }
        if (!m_replacing) {
            Result why;
            m_out = create_beside(m_archive, QStringLiteral("compress"), &m_written, &why);
            if (!m_out.valid())
                return Result::failure(kArchiveWriteFailed,
                                       m_archive + QStringLiteral(": ") + why.why);
            m_own_temp = true;
            m_split = std::make_unique<SplitSource>(m_out.get(), m_z.cancel);
            return {};
        }
        QString why;
        std::vector<std::uint64_t> offsets;
        if (const int r = check_zip_layout(m_archive, &why, &offsets); r != kArchiveOk)
            return Result::failure(r, m_archive + QStringLiteral(": ") + why);
        // libzip writes an archive from its first entry on: the program of a self-extracting
        // archive would be lost.
        if (!offsets.empty() && *std::min_element(offsets.begin(), offsets.end()) > 0)
            return Result::failure(kUnsupported,
                                   m_archive + QStringLiteral(": it holds data before its first "
                                                              "entry (a self-extracting "
                                                              "archive?), which adding to it "
                                                              "would drop: nothing was added"));
        m_replacement.emplace(m_archive, QStringLiteral("compress"));
        if (const Result r = m_replacement->begin(); !r.ok())
            return archive_result_of(r).about(m_archive);
        if (m_replacement->original() != m_before) return changed();
        m_written = m_replacement->path();
        m_split = std::make_unique<SplitSource>(m_replacement->fd(), m_z.cancel);
        if (const Result r = m_split->open_original(m_archive, m_before); !r.ok())
            return Result::failure(kArchiveUnreadable, m_archive + QStringLiteral(": ") + r.why);
        return {};
    }

    Result changed() const {
        return Result::failure(kArchiveWriteFailed,
                               m_archive + QStringLiteral(": it changed while it was being "
                                                          "written to; nothing was added"));
    }

    // libzip writes the whole new archive into its file; nothing is in the archive's place yet.
    Result write() {
        if (m_policy.writes_whole()) {
            if (m_z.file_progress)
                for (const PlannedFile& p : m_files)
                    m_z.file_progress(p.file.path, 0);
            const int fd = m_replacement ? m_replacement->fd() : m_out.get();
            // Rewritten whole each time it is begun: the file starts empty.
            if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
                return Result::failure(kArchiveWriteFailed, m_archive + QStringLiteral(": ") +
                                                                write_failure_text(errno));
            Result r = m_policy.write_whole({fd, &m_files, m_z.empty_folders,
                                             folder_part(m_archive), m_z.cancel,
                                             m_z.torrentzip_ahead});
            if (r.code == kStopped || r.ok()) return r;
            if (r.code == kArchiveWriteFailed) return r.about(m_archive);
            return r;
        }
        if (zip_close(m_za.get()) != 0) {
            zip_error_t* error = zip_get_error(m_za.get());
            if (m_z.cancel.requested()) return stopped();
            // A file that could not be read is that file's failure, not the archive's.
            for (const auto& s : m_sources)
                if (!s->failure().isEmpty())
                    return Result::failure(kSourceUnreadable,
                                           s->path() + QStringLiteral(": ") + s->failure());
            const int code = zip_error_code_zip(error);
            const int sys = zip_error_code_system(error);
            if (code == ZIP_ER_CANCELLED) return stopped();
            const QString why = !m_split->write_failure().isEmpty() ? m_split->write_failure()
                                : zip_error_system_type(error) == ZIP_ET_SYS && sys != 0
                                    ? write_failure_text(sys)
                                    : zip_error_text(error);
            const int result = write_result_of(code);
            return Result::failure(result == kArchiveUnreadable || result == kSourceUnreadable
                                       ? kArchiveWriteFailed
                                       : result,
                                   m_archive + QStringLiteral(": ") + why);
        }
        (void)m_za.release(); // closed, and its source with it
        return {};
    }

    // The new archive is flushed and read back under its temporary name; only then does it take
    // the archive's name: in place of the archive that was read (still that very file), or where
    // nothing is (still nothing).
    Result place() {
        const auto failed = [&](const Result& r) {
            return r.code == kVerifyFailed || r.code == kStopped
                       ? r
                       : Result::failure(kArchiveWriteFailed,
                                         m_archive + QStringLiteral(": ") + r.why);
        };
        if (m_replacement) {
            const Result r = m_replacement->commit([&](const QString& fresh) {
                if (m_replacement->original() != m_before) return changed();
                return read_back(fresh);
            });
            if (r.code == kPathFileAccessError && r.why.contains(QStringLiteral("changed while")))
                return changed();
            if (!r.ok()) return failed(r);
        } else {
            // On the disk before any file is deleted on the strength of it; a new archive whose
            // files all stay needs no flush (a rebuild's file is flushed by its Replacement).
            const bool flush = m_z.verify_files && !m_z.fresh_file;
            if (flush)
                if (Result r = sync_fd(m_out.get()); !r.ok()) return failed(r);
            if (Result r = m_out.close(); !r.ok()) return failed(r);
            if (Result r = read_back(m_written); !r.ok()) return r;
            if (!m_z.fresh_file) {
                if (Result r = give_new_file_mode(m_written); !r.ok()) return failed(r);
                if (const Result r = rename_if_free(m_written, m_archive); !r.ok())
                    return r.code == kFileAlreadyExists ? changed() : failed(r);
                m_placed = true;
                if (flush)
                    if (Result r = sync_to_disk(m_archive); !r.ok()) return failed(r);
            }
        }
        m_committed = stamp_of(m_archive);
        return {};
    }

    // Every file reported complete, in the order given, once the archive is in place (and,
    // with verify_files, once its entry read back as the very bytes that were stored).
    Result report() {
        std::size_t reported = 0;
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            // A stop here (or the user chose to end after an error) reports no further file.
            if (m_z.cancel.requested()) return stopped_after(reported);
            if (m_z.verify_files && !m_verified[i]) continue;
            if (m_z.file_progress) m_z.file_progress(m_files[i].file.path, 100);
            ++reported;
        }
        return m_result;
    }

    // Reads the new archive back where it was written: the entries it kept must all be there as
    // they were, and (with verify_files) each new entry must read back as the file it stores.
    Result read_back(const QString& path) {
        if (m_z.archive_committed) m_z.archive_committed(path);
        m_verified.assign(m_files.size(), false);
        if (m_policy.writes_whole()) return read_back_whole(path);
        if (!m_z.verify_files && m_kept.empty()) return {};
        OpenedZip check;
        if (const Result r = open_for_reading(path, m_z.password, &check); !r.ok() || !check.za)
            return Result::failure(
                kVerifyFailed, m_archive + QStringLiteral(": cannot be read back (") +
                                   (r.ok() ? QStringLiteral("names given twice") : r.why) + u')');
        for (const KeptEntry& k : m_kept) {
            const zip_int64_t i =
                zip_name_locate(check.za.get(), k.name.constData(), ZIP_FL_ENC_RAW);
            zip_stat_t st;
            zip_stat_init(&st);
            if (i < 0 || zip_stat_index(check.za.get(), zip_uint64_t(i), 0, &st) != 0 ||
                st.size != k.size || st.comp_size != k.packed || st.crc != k.crc)
                return Result::failure(kVerifyFailed,
                                       m_archive + QStringLiteral(": the entries it held did not "
                                                                  "read back as they were"));
        }
        if (!m_z.verify_files) return {};
        const NameIndex index_of(check.za.get());
        // The entries just written, read back on every core (only the ones of this call).
        std::vector<bool> ours(std::size_t(zip_get_num_entries(check.za.get(), 0)), false);
        for (const PlannedFile& p : m_files)
            if (const zip_int64_t i = index_of.find(p.file); i >= 0 && std::size_t(i) < ours.size())
                ours[std::size_t(i)] = true;
        WholeEntries written(path, check.za.get(), check.offsets, false, m_z.cancel,
                             [ours](zip_int64_t i) { return bool(ours[std::size_t(i)]); });
        EntryOpener opener(check.za.get(), path, m_z.password, check.offsets);
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (m_z.cancel.requested()) return stopped();
            const FileSource& s = *m_sources[m_source_of.value(i)];
            m_verified[i] = verified(s, m_files[i], check.za.get(), index_of, written, opener);
        }
        return {};
    }

    // A layout written whole is checked against its own rules, and (with verify_files) each
    // file's entry read back and compared with the file as it is now, still the file that was
    // planned.
    Result read_back_whole(const QString& path) {
        if (Result r = m_policy.check_whole(path); !r.ok())
            return Result::failure(kVerifyFailed, m_archive + QStringLiteral(": ") + r.why);
        if (!m_z.verify_files) return {};
        OpenedZip check;
        if (const Result r = open_for_reading(path, {}, &check); !r.ok() || !check.za)
            return Result::failure(kVerifyFailed, m_archive +
                                                      QStringLiteral(": cannot be read "
                                                                     "back (") +
                                                      r.why + u')');
        QHash<QByteArray, zip_int64_t> by_name;
        for (zip_int64_t i = 0; i < zip_get_num_entries(check.za.get(), 0); ++i)
            if (const char* raw = zip_get_name(check.za.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW))
                by_name.insert(QByteArray(raw), i);
        EntryOpener opener(check.za.get(), path, {}, check.offsets);
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            if (m_z.cancel.requested()) return stopped();
            const PlannedFile& p = m_files[i];
            std::uint32_t crc = 0, file = 0;
            std::int64_t size = -1, file_size = -2;
            const zip_int64_t index = by_name.value(m_policy.whole_name(p.file.entry), -1);
            m_verified[i] = index >= 0 &&
                            read_entry_back(opener, index, &crc, &size, m_z.cancel).ok() &&
                            file_crc(p.file.path, &file, &file_size).ok() && crc == file &&
                            size == file_size && stamp_of(p.file.path) == std::optional(p.stamp);
            if (!m_verified[i])
                m_result = Result::failure(kVerifyFailed,
                                           p.file.path + QStringLiteral(": the archived copy does "
                                                                        "not match the file"));
        }
        return {};
    }

    // Stopped once the archive was committed: a new archive none of whose files was reported
    // complete goes again (its files are all still there), so the stop leaves things as they
    // were. Once a file counted as archived (and may be gone), the archive stays.
    Result stopped_after(std::size_t reported) {
        if (!m_replacing && reported == 0 && m_committed && stamp_of(m_archive) == m_committed)
            QFile::remove(m_archive);
        return stopped();
    }

    bool verified(const FileSource& s, const PlannedFile& p, zip_t* za, const NameIndex& index_of,
                  WholeEntries& written, EntryOpener& opener) {
        if (!s.unchanged()) {
            m_result = Result::failure(
                kVerifyFailed, s.path() + QStringLiteral(": changed while it was being archived"));
            return false;
        }
        std::uint32_t crc = 0;
        std::int64_t size = 0;
        Result read = Result::failure(kVerifyFailed, QString());
        if (const zip_int64_t index = index_of.find(p.file); index >= 0) {
            if (const Inflated* whole = written.take(index)) {
                zip_stat_t st;
                zip_stat_init(&st);
                if (whole->result == kArchiveOk &&
                    zip_stat_index(za, zip_uint64_t(index), 0, &st) == 0) {
                    read = {};
                    crc = st.crc;
                    size = std::int64_t(st.size);
                } else {
                    read = Result::failure(whole->result, whole->why);
                }
                written.release(index);
            } else {
                read = read_entry_back(opener, index, &crc, &size, m_z.cancel);
            }
        }
        if (s.read_complete() && read.ok() && crc == s.crc() && size == s.bytes()) return true;
        m_result = Result::failure(
            kVerifyFailed,
            s.path() + QStringLiteral(": the archived copy does not match the file") +
                (read.why.isEmpty() ? QString() : QStringLiteral(" (") + read.why + u')'));
        return false;
    }

    const Zip& m_z;
    const std::vector<SourceFile>& m_given;
    const WritePolicy& m_policy;
    std::vector<PlannedFile> m_files;
    std::vector<std::size_t> m_order;
    QString m_archive;
    bool m_replacing = false;
    FileStamp m_before; // the archive as it was opened
    FileClaim m_claim;
    std::optional<FileStamp> m_committed; // the archive as it was committed
    // Where the new archive is written: the Replacement's file for an archive that exists, else
    // m_out (a new file of ours, or the caller's fresh file).
    std::optional<Replacement> m_replacement;
    UniqueFd m_out;
    QString m_written;
    bool m_own_temp = false;
    bool m_placed = false;
    struct KeptEntry {
        QByteArray name;
        zip_uint64_t size, packed;
        zip_uint32_t crc;
    };
    std::vector<KeptEntry> m_kept; // what the archive held and keeps
    std::vector<bool> m_verified;  // per file: its entry read back as the file
    std::unique_ptr<SplitSource> m_split;
    ZipHandle m_za;
    int m_level = 6;
    // The archive the entries stored come from, open while they are written.
    UniqueFd m_stored_fd;
    QString m_stored_path;
    DeflateAhead* m_deflater = nullptr;
    std::optional<DeflateAhead> m_own_ahead;
    std::vector<std::unique_ptr<FileSource>> m_sources;
    QHash<std::size_t, std::size_t> m_source_of; // file -> its source
    Result m_result;
};

} // namespace

Result Zip::compress_files(const std::vector<SourceFile>& files) {
    return ZipWrite(*this, files).run();
}

} // namespace vt
