/*
 * Each operation makes a new ZIP back end, fills a request from the public members, and passes the
 * outcome to done. done keeps the whole Result for last() and its helpers and returns the code. A
 * later call replaces the stored result, so last_error and last_warning always describe the most
 * recent call.
 */
#include "support/zip_call.h"

namespace vt::test {

namespace {

std::unique_ptr<ArchiveBackend> zip() {
    return backend_for(ArchiveKind::Zip, {});
}

} // namespace

int ZipCall::done(Result r) {
    m_last = std::move(r);
    return m_last.code;
}

int ZipCall::compress() {
    std::vector<SourceFile> named;
    for (const QString& f : files)
        named.push_back({f, entry_name_for(f, folder, keep_folders)});
    return compress_files(named);
}

int ZipCall::compress_files(const std::vector<SourceFile>& named) {
    CompressRequest request;
    request.archive = archive_path;
    request.files = named;
    request.keep_folders = keep_folders;
    request.level = compression_level;
    request.password = password;
    request.verify = verify_files;
    return done(zip()->compress(request, events()));
}

int ZipCall::extract() {
    ExtractRequest request;
    request.archive = archive_path;
    request.target = target_folder;
    request.keep_folders = keep_folders;
    request.only_extensions = only_extensions;
    request.password = password;
    request.sync = sync_files;
    request.approve = approve;
    return done(zip()->extract(request, events()));
}

int ZipCall::test() {
    return done(zip()->test(archive_path, password, events()));
}

int ZipCall::list(const std::function<void(const ArchiveEntry&)>& entry) {
    // No events are passed to list, so file_progress and cancel have no effect here. The test's
    // callback returns nothing, so the wrapper answers true after every entry.
    return done(zip()->list(archive_path, password, [&](const ArchiveEntry& e) {
        entry(e);
        return true;
    }));
}

int ZipCall::remove_entries() {
    // Which entries are removed depends only on the filter member; archive_path names the archive
    // that is changed.
    return done(zip()->remove_entries(archive_path, filter, events()));
}

int ZipCall::set_attributes(int dos_bits) {
    return done(zip()->set_attributes(archive_path, dos_bits, events()));
}

} // namespace vt::test
