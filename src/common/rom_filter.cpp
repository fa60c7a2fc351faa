/*
 * Converts between the ROM extension list, its "*.X;*.Y" string and the archiver's exclude list,
 * and tests a path against that string. The exclude list is built recursively from the lower-cased
 * filter: each prefix that begins some ROM extension is expanded one character further, and every
 * other prefix is closed off with a trailing '*'.
 */
#include "common/rom_filter.h"

#include "common/disk.h"
#include "common/errors.h"
#include "common/paths.h"

namespace vt {

// Upper-casing comes before the test, so "gb-a4" with max_length 3 keeps G, B, skips '-', adds A
// and stops at "GBA".
QString clean_rom_entry(const QString& text, int max_length) {
    QString out;
    for (QChar c : text) {
        const QChar u = c.toUpper();
        if ((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z')) out += u;
        if (out.size() == max_length) break;
    }
    return out;
}

QString rom_filter_string(const QStringList& extensions) {
    QStringList parts;
    parts.reserve(extensions.size());
    for (const QString& e : extensions)
        parts << QStringLiteral("*.") + e;
    return parts.join(u';');
}

// Only ';' splits, so "*.GB;;*.NES" gives GB, "", NES, while a trailing ';' adds nothing because
// the rest is empty.
QStringList rom_filter_entries(const QString& filter) {
    QStringList out;
    QString current;
    for (QChar c : filter) {
        if (c == u';') {
            out << current;
            current.clear();
        } else if (c != u'.' && c != u'*') {
            current += c;
        }
    }
    if (!current.isEmpty()) out << current;
    return out;
}

// The ';' appended to the filter lets the last entry match, and the ';' after ext keeps "GB" from
// matching "*.GBA": for "*.GBA;*.NES", x.gb searches for "*.GB;" and fails.
bool is_rom(const QString& path, const QString& filter) {
    const QString ext = extension_part(path).toUpper();
    if (ext.isEmpty()) return false;
    const QString haystack = filter.toUpper() + u';';
    return haystack.contains(QStringLiteral("*.") + ext + u';');
}

namespace {

void make_exclude_filter(const QString& prefix, const QString& f, QStringList& out) {
    // A prefix that is no ROM extension on its own is also a complete extension, so it is excluded
    // by itself before its longer forms are walked.
    if (!prefix.isEmpty() && !(f + u';').contains(QStringLiteral("*.") + prefix.toLower() + u';'))
        out << QStringLiteral("*.") + prefix;
    // Upper-case letters are skipped because the filter was lower-cased; ';' and every character
    // strip_invalid_chars removes are skipped as well.
    for (int code = '0'; code <= 'z'; ++code) {
        const QChar c(code);
        if ((code >= 'A' && code <= 'Z') || c == u';') continue;
        QString one(c);
        strip_invalid_chars(one);
        if (one.isEmpty()) continue;
        const QString p = prefix + c;
        // For "*.gb", the "g" branch writes "*.g", "*.g0*" and onward, while the "gb" branch
        // writes no "*.gb" but does write "*.gb0*" and onward.
        if (f.contains(QStringLiteral("*.") + p))
            make_exclude_filter(p, f, out);
        else
            out << QStringLiteral("*.") + p + u'*';
    }
}

} // namespace

QStringList exclude_filter_lines(const QString& filter) {
    QStringList out;
    make_exclude_filter(QString(), filter.toLower(), out);
    return out;
}

FsResult write_exclude_filter(const QString& file, const QString& filter) {
    QByteArray bytes;
    for (const QString& line : exclude_filter_lines(filter))
        bytes += line.toLatin1() + "\r\n";
    return write_whole_file(file, bytes);
}

} // namespace vt
