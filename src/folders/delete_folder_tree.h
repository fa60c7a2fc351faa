#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace vt {

// Something a folder deletion left in place, and why.
struct LeftEntry {
    QString path;
    QString why;
};

// What may go when a folder tree is deleted.
struct TreeDeletion {
    // Hidden entries (names beginning with ".") go too. Without it they are not listed, as in
    // the folder views, and so stay (with the folders that hold them).
    bool hidden = false;
    // Asked for every entry that is not a folder (a file, a link, anything else): why it must
    // stay, or nothing when it may go. Unset: everything may go.
    std::function<std::optional<QString>(const QString& path)> keep;
};

// Deletes `folder` with everything in it, bottom-up. Each folder is listed once and walked
// once. A link is removed as a link and never followed, so what it points at is untouched;
// `folder` itself being a link removes only the link. An entry that must stay or that cannot
// be deleted stays, and so do the folders above it. Returns what was left: nothing when the
// whole tree is gone.
std::vector<LeftEntry> delete_folder_tree(const QString& folder, const TreeDeletion& how = {});

} // namespace vt
