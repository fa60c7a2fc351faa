/*
 * Turns the typed file-list pattern into a usable one, checks it, and keeps the pattern history
 * sorted and bounded.
 */
#include "browse/name_filter.h"

namespace vt {

QString normalize_name_filter(const QString& text) {
    QString out = text;
    out.replace(u',', u';');
    out.remove(u' ');
    return out;
}

bool is_usable_pattern(const QString& pattern) {
    return !pattern.contains(u'/') && !pattern.contains(u'\\') && !pattern.contains(QChar(0));
}

int sorted_position(const QStringList& sorted, const QString& text) {
    int i = 0;
    // Steps past every entry not greater than text, so text goes after any entry equal to it. For
    // example, with ["*", "*.7z", "*.zip"], "*.rar" goes at 2.
    while (i < sorted.size() && QString::compare(sorted[i], text, Qt::CaseInsensitive) <= 0)
        ++i;
    return i;
}

bool add_to_history(QStringList& history, const QString& text) {
    if (text.isEmpty()) return false;
    // Compared in upper case, so "*.ZIP" is not added beside "*.zip".
    for (const QString& entry : history)
        if (entry.toUpper() == text.toUpper()) return false;
    history.insert(sorted_position(history, text), text);
    while (history.size() > kHistoryLimit)
        history.removeAt(1);
    return true;
}

} // namespace vt
