/*
 * Writes JSON text for the command line. json_line serialises a whole object compactly through
 * QJsonDocument, while append_json_text builds one quoted string literal by hand into a byte
 * buffer. It copies runs that need no escape in one UTF-8 conversion, and escapes only quotes,
 * backslashes, characters below U+0020 and unpaired surrogates.
 */
#include "common/json_line.h"

#include <QJsonDocument>

namespace vt {

QString json_line(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void append_json_text(QByteArray& out, QStringView text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    qsizetype plain = 0; // the start of the run of characters that need no escape
    // Copies text[plain, to) as UTF-8 in one piece; an empty run adds nothing.
    const auto flush = [&](qsizetype to) {
        if (to > plain) out += text.mid(plain, to - plain).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // Half a surrogate pair is no character: the writer spells its code unit out.
        const bool lone = QChar::isSurrogate(c);
        if (c >= 0x20 && c != u'"' && c != u'\\' && !lone) continue;
        flush(i);
        plain = i + 1;
        out += '\\';
        switch (c) {
        case u'"': out += '"'; break;
        case u'\\': out += '\\'; break;
        case u'\b': out += 'b'; break;
        case u'\f': out += 'f'; break;
        case u'\n': out += 'n'; break;
        case u'\r': out += 'r'; break;
        case u'\t': out += 't'; break;
        default:
            out += 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(c >> shift) & 0xf];
        }
    }
    flush(text.size());
    out += '"';
}

} // namespace vt
