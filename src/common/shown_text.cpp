#include "common/shown_text.h"

#include <QList>
#include <QStringView>

#include <vector>

namespace vt {

namespace {

// The code point of the UTF-8 sequence at `i` and its length in bytes; length 0 when the byte at
// `i` starts no valid sequence.
struct Sequence {
    char32_t code = 0;
    int length = 0;
};

Sequence utf8_at(const QByteArray& bytes, qsizetype i) {
    const auto byte = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    int length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {};
    }
    if (i + length > bytes.size()) return {};
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) return {};
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

// Control characters, and the invisible marks that change how the text around them is shown:
// a bidirectional override turns "gnp.exe" into what looks like "exe.png".
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 ||
           c == 0x2029 || c == 0xFEFF;
}

QString escape_of(char32_t c) {
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\t':
        return QStringLiteral("\\t");
    case u'\r':
        return QStringLiteral("\\r");
    default:
        break;
    }
    if (c <= 0x7F) return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

// One piece of a name: a character, or a byte that is not part of valid UTF-8.
struct Piece {
    char32_t code = 0;
    bool byte = false;
};

// What follows a backslash that makes it read as the start of an escape.
bool starts_escape(const Piece& next) {
    return next.byte || is_control(next.code) || next.code == u'\\' || next.code == u'n' ||
           next.code == u't' || next.code == u'r' || next.code == u'x' || next.code == u'u';
}

QString escape_pieces(const std::vector<Piece>& pieces) {
    QString out;
    out.reserve(qsizetype(pieces.size()));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (p.byte) {
            out += QStringLiteral("\\x%1").arg(uint(p.code), 2, 16, QLatin1Char('0'));
        } else if (is_control(p.code)) {
            out += escape_of(p.code);
        } else if (p.code == u'\\' && i + 1 < pieces.size() && starts_escape(pieces[i + 1])) {
            out += QStringLiteral("\\\\");
        } else {
            const char32_t c = p.code;
            out += QStringView(QString::fromUcs4(&c, 1));
        }
    }
    return out;
}

std::vector<Piece> pieces_of(const QString& text) {
    std::vector<Piece> pieces;
    for (const char32_t c : text.toUcs4())
        pieces.push_back({c, false});
    return pieces;
}

} // namespace

bool is_valid_utf8(const QByteArray& bytes) {
    for (qsizetype i = 0; i < bytes.size();) {
        const Sequence s = utf8_at(bytes, i);
        if (s.length == 0) return false;
        i += s.length;
    }
    return true;
}

QString escaped_name(const QString& name) {
    return escape_pieces(pieces_of(name));
}

QString escaped_lines(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out += u'\n';
        } else if (is_control(c.unicode())) {
            out += escape_of(c.unicode());
        } else {
            out += c;
        }
    }
    return out;
}

QString shown_entry_name(const QByteArray& raw, bool utf8, const QString& converted) {
    const bool valid = is_valid_utf8(raw);
    const bool lossy = converted.isEmpty() || converted.contains(QChar::ReplacementCharacter);
    if (valid || (!utf8 && !lossy)) return escaped_name(entry_name_text(raw, converted));
    // The bytes as they are: each valid sequence as its character, each other byte as \xNN.
    std::vector<Piece> pieces;
    for (qsizetype i = 0; i < raw.size();) {
        const Sequence s = utf8_at(raw, i);
        if (s.length == 0) {
            pieces.push_back({static_cast<unsigned char>(raw[i]), true});
            ++i;
        } else {
            pieces.push_back({s.code, false});
            i += s.length;
        }
    }
    return escape_pieces(pieces);
}

QString entry_name_text(const QByteArray& raw, const QString& converted) {
    // Bytes that are valid UTF-8 say the name themselves. A back end's guess of a code page
    // would turn control bytes into pictures of them (libzip's CP437 gives "←" for ESC), and
    // hide what the name really holds.
    if (converted.isEmpty() || (!raw.isEmpty() && is_valid_utf8(raw)))
        return QString::fromUtf8(raw);
    return converted;
}

bool name_bytes_are_text(const QByteArray& raw, const QString& text) {
    return is_valid_utf8(raw) && text.toUtf8() == raw;
}

QString counted(qint64 n, const QString& one, const QString& many) {
    return QString::number(n) + u' ' + (n == 1 ? one : many);
}

} // namespace vt
