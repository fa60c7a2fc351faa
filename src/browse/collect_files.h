#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vt {

// Appends to `out` the full paths of every visible file under `folder`: the files of its sub
// folders first (depth first, in the order the file system gives the folders), then its own
// files in name order. Folders whose names begin with "." are not walked, and no folder is
// walked twice (a link back up the tree ends there). `pump` runs once per folder visited so
// that the window can repaint during a long walk.
void collect_files(const QString& folder, QStringList& out, const std::function<void()>& pump = {});

// Appends to `out` the full paths of the folders under `folder` (not `folder` itself) that hold
// nothing at all, walked as collect_files walks them.
void collect_empty_folders(const QString& folder, QStringList& out);

} // namespace vt
