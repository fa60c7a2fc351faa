#include "rename/rename_step.h"

#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"

namespace vt {

bool entry_exists(const QString& path) {
    return stamp_of_entry(path).has_value();
}

QString unique_temp_name(const QString& folder) {
    // These names never begin with a dot, so none of them can be a hidden entry: whatever is
    // found there takes the name.
    const QString prefix = folder.isEmpty() ? QString() : with_backslash(folder);
    for (int n = 1; n <= 999; ++n) {
        const QString path = prefix + QStringLiteral("~temp%1.tmp").arg(n);
        if (!entry_exists(path)) return path;
    }
    return {};
}

TempRename rename_via_temp(const QString& from, const QString& to, RenameJournal* journal) {
    FileSystem& fs = file_system();
    const QString folder = folder_part(from);
    QString temp;
    FsResult first;
    // A temporary name taken by someone else between the look and the move is no reason to
    // give up: the next free one will do.
    for (int attempt = 0; attempt < 3; ++attempt) {
        temp = unique_temp_name(folder);
        if (temp.isEmpty())
            return {
                {kPathFileAccessError, QStringLiteral("~temp1.tmp to ~temp999.tmp are all taken")},
                {}};
        // Where the file is while it has neither name must be on record before it goes there.
        if (journal)
            if (Result r = journal->record(from, temp, to); !r.ok()) return {r, {}};
        first = fs.rename(from, temp);
        if (first.code != kFileAlreadyExists) break;
    }
    if (!first.ok()) return {first, {}};
    const FsResult second = fs.rename(temp, to);
    if (second.ok()) return {second, {}};
    if (fs.rename(temp, from).ok()) return {second, {}};
    return {second, temp};
}

} // namespace vt
