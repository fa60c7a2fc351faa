#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vt {

struct ListedFile {
    QString name;
    std::int64_t size = 0;
};

// The visible files of `folder` (hidden ones, whose names begin with ".", and anything that is
// not a file are left out) whose names match one of `patterns` (wildcards, case ignored), in
// name order without regard to case. An empty pattern list lists nothing.
std::vector<ListedFile> list_visible_files(const QString& folder, const QStringList& patterns);

// The patterns of a file-list pattern string: wildcards separated by ";".
QStringList split_patterns(const QString& pattern);

// "1,234": a whole number with thousands separators.
QString with_thousands(std::int64_t value);

// A size shown in whole kilobytes: bytes / 1024, rounded, "#,##0 Kb".
QString kb_text(std::int64_t bytes);

// The selection summary of the status bar: "1 File Selected" or "<n> Files Selected", then
// " (<kb> Kb)    " with the total size.
QString selection_summary(std::int64_t count, std::int64_t bytes);

} // namespace vt
