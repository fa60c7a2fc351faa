/*
 * Builds a folder's file list and formats sizes and counts for display: list_visible_files filters
 * the folder's files by patterns split by split_patterns and sorts them, while kb_text and
 * selection_summary group digits through with_thousands.
 */
#include "browse/folder_listing.h"

#include "common/wildcard.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace vt {

QStringList split_patterns(const QString& pattern) {
    QStringList out;
    // Each part is trimmed, and parts that are only blanks are dropped, so " *.zip ; ;*.7z" gives
    // "*.zip" and "*.7z".
    for (const QString& p : pattern.split(u';', Qt::SkipEmptyParts))
        if (!p.trimmed().isEmpty()) out << p.trimmed();
    return out;
}

std::vector<ListedFile> list_visible_files(const QString& folder, const QStringList& patterns) {
    std::vector<ListedFile> out;
    if (patterns.isEmpty() || folder.isEmpty()) return out;
    // "*.*" means every file, names without a dot included, as users of file lists know it.
    const bool everything = std::any_of(patterns.begin(), patterns.end(),
                                        [](const QString& p) { return p == u"*" || p == u"*.*"; });
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        bool match = everything;
        for (qsizetype i = 0; !match && i < patterns.size(); ++i)
            match = wildcard_match(patterns[i], name);
        if (match) out.push_back({name, it.fileInfo().size()});
    }
    // Names equal without regard to case are then ordered case-sensitively, so "a.zip" and "A.zip"
    // always come out in the same order.
    std::sort(out.begin(), out.end(), [](const ListedFile& a, const ListedFile& b) {
        const int c = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return out;
}

QString with_thousands(std::int64_t value) {
    // Groups digits from the right: "1234567" gets a comma at 4 and then at 1, giving "1,234,567".
    // The sign is added back after grouping, so it never takes a comma.
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return value < 0 ? u'-' + digits : digits;
}

QString kb_text(std::int64_t bytes) {
    // Rounds to the nearest kilobyte: 1536 bytes is 1.5, which llround turns into "2 Kb", and 511
    // bytes gives "0 Kb".
    return with_thousands(std::llround(double(bytes) / 1024.0)) + QStringLiteral(" Kb");
}

QString selection_summary(std::int64_t count, std::int64_t bytes) {
    const QString files = count == 1 ? QStringLiteral("1 File Selected")
                                     : QString::number(count) + QStringLiteral(" Files Selected");
    return files + QStringLiteral(" (") + kb_text(bytes) + QStringLiteral(")    ");
}

} // namespace vt
