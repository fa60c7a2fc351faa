#include "dat/dat_file.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/leftovers.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vt {

namespace {

// ---------------------------------------------------------------------------------------------
// Fields, as text from either format

char16_t unit(QChar c) {
    return c.unicode();
}
char16_t unit(char c) {
    return char16_t(uchar(c));
}

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Text of a plain-text DAT: UTF-8 as nearly every one is written today, and Latin-1 for the
// old ones whose bytes are not UTF-8 (their names stay readable rather than turning into
// replacement characters).
QString text_of(QByteArrayView bytes) {
    return bytes.isValidUtf8() ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}
QString text_of(QStringView text) {
    return text.toString();
}

// A value as a message shows it: quoted, control characters escaped, cut short when long (a
// binary file read as a DAT has "words" of any length).
template <typename View> QString shown(View value) {
    constexpr qsizetype kLongest = 40;
    QString text = text_of(value.first(std::min(value.size(), kLongest)));
    return quoted_entry(text) + (value.size() > kLongest ? QStringLiteral("…") : QString());
}

// The ROM's name as this program keeps it: DATs made on Windows separate folders with '\'.
template <typename View> QString rom_name(View value) {
    QString name = text_of(value);
    name.replace(u'\\', u'/');
    return name;
}

// Each reader below checks a field's text and stores it; on failure it returns the words of
// the failure (the reader adds the line). An empty value is a field left blank, not a wrong one.

template <typename View> QString read_size(View value, std::int64_t* size) {
    if (value.isEmpty()) return {};
    // Software lists write sizes in hex ("0x100000"), the other formats in decimal.
    const bool hex = value.size() > 2 && unit(value[0]) == u'0' &&
                     (unit(value[1]) == u'x' || unit(value[1]) == u'X');
    const int base = hex ? 16 : 10;
    std::int64_t n = 0;
    for (qsizetype i = hex ? 2 : 0; i < value.size(); ++i) {
        const int d = hex_value(unit(value[i]));
        // Past 2^56 no ROM is that large (and n * base stays inside 64 bits).
        if (d < 0 || d >= base || n > (std::int64_t(1) << 56))
            return QStringLiteral("size %1 is not a number of bytes").arg(shown(value));
        n = n * base + d;
    }
    *size = n;
    return {};
}

// Some DATs write a CRC without its leading zeros ("611E83F"), or "-" for none known.
template <typename View> QString read_crc(View value, std::optional<std::uint32_t>* crc) {
    if (value.isEmpty() || (value.size() == 1 && unit(value[0]) == u'-')) return {};
    std::uint32_t n = 0;
    bool good = value.size() <= 8;
    for (qsizetype i = 0; good && i < value.size(); ++i) {
        const int d = hex_value(unit(value[i]));
        good = d >= 0;
        n = n << 4 | std::uint32_t(d);
    }
    if (!good) return QStringLiteral("crc %1 is not 8 hexadecimal digits").arg(shown(value));
    *crc = n;
    return {};
}

template <typename View>
QString read_digest(View value, const char* what, qsizetype bytes, QByteArray* digest) {
    if (value.isEmpty()) return {};
    bool good = value.size() == bytes * 2;
    QByteArray raw(good ? bytes : 0, Qt::Uninitialized);
    char* out = raw.data();
    for (qsizetype i = 0; good && i < bytes; ++i) {
        const int high = hex_value(unit(value[2 * i]));
        const int low = hex_value(unit(value[2 * i + 1]));
        good = high >= 0 && low >= 0;
        out[i] = char(high << 4 | low);
    }
    if (!good)
        return QStringLiteral("%1 %2 is not %3 hexadecimal digits")
            .arg(QLatin1String(what), shown(value), QString::number(bytes * 2));
    *digest = std::move(raw);
    return {};
}

bool same_word(QStringView a, QLatin1StringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
bool same_word(QByteArrayView a, QLatin1StringView b) {
    return QLatin1StringView(a).compare(b, Qt::CaseInsensitive) == 0;
}

template <typename View> QString read_status(View value, DatRom::Status* status) {
    if (value.isEmpty() || same_word(value, QLatin1StringView("good")))
        *status = DatRom::Status::Good;
    else if (same_word(value, QLatin1StringView("verified")))
        *status = DatRom::Status::Verified;
    else if (same_word(value, QLatin1StringView("baddump")))
        *status = DatRom::Status::BadDump;
    else if (same_word(value, QLatin1StringView("nodump")))
        *status = DatRom::Status::NoDump;
    else
        return QStringLiteral("status %1 is none of good, verified, baddump and nodump")
            .arg(shown(value));
    return {};
}

QString line_text(qint64 line, const QString& what) {
    return QStringLiteral("line %1: %2").arg(line).arg(what);
}

Result not_a_dat(qint64 line, const QString& what) {
    return Result::failure(kNotAnArchive,
                           line_text(line, QStringLiteral("not a DAT file: ") + what));
}

Result malformed(qint64 line, const QString& what) {
    return Result::failure(kDataDamaged, line_text(line, what));
}

Result read_failure(const QFile& in) {
    return Result::failure(kDeviceIoError, QStringLiteral("cannot be read: ") + in.errorString());
}

// ---------------------------------------------------------------------------------------------
// XML: Logiqx DATs (root `datafile`, or `mame` as MAME's own listing writes) and MAME software
// lists (root `softwarelist`), streamed element by element.
//
// Every failure found here is raised on the reader itself, so that a malformed document and a
// malformed field end the same way: the reader stops, and its error and line are reported.

QStringView attribute(const QXmlStreamAttributes& attributes, const char* name) {
    return attributes.value(QLatin1StringView(name));
}

class XmlDat {
public:
    explicit XmlDat(QIODevice* in)
        : m_xml(in) {}

    Result read(Dat* dat) {
        if (m_xml.readNextStartElement()) {
            const QStringView root = m_xml.name();
            if (root == u"datafile" || root == u"mame") {
                read_logiqx(dat);
            } else if (root == u"softwarelist") {
                read_softlist(dat);
            } else {
                return not_a_dat(m_xml.lineNumber(),
                                 QStringLiteral("XML whose root element is <%1>, where a DAT's is "
                                                "<datafile>, <mame> or <softwarelist>")
                                     .arg(root));
            }
        }
        if (m_xml.hasError()) return malformed(m_xml.lineNumber(), m_xml.errorString());
        return {};
    }

private:
    void fail(const QString& what) { m_xml.raiseError(what); }

    QString text() { return m_xml.readElementText(QXmlStreamReader::SkipChildElements); }

    void read_logiqx(Dat* dat) {
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"header")
                read_header(dat);
            else if (name == u"game" || name == u"machine")
                read_game(dat);
            else
                m_xml.skipCurrentElement();
        }
    }

    void read_header(Dat* dat) {
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"name")
                dat->name = text();
            else if (name == u"description")
                dat->description = text();
            else if (name == u"version")
                dat->version = text();
            else if (name == u"clrmamepro")
                read_clrmamepro(dat);
            else
                m_xml.skipCurrentElement();
        }
    }

    void read_clrmamepro(Dat* dat) {
        const QXmlStreamAttributes a = m_xml.attributes();
        dat->forcemerging = attribute(a, "forcemerging").toString();
        dat->header_skipper = attribute(a, "header").toString();
        m_xml.skipCurrentElement();
    }

    // Starts a game (or software) from its element's attributes; false once failed.
    bool begin_game(DatGame* game) {
        const QXmlStreamAttributes attributes = m_xml.attributes();
        game->name = attribute(attributes, "name").toString();
        game->cloneof = attribute(attributes, "cloneof").toString();
        game->romof = attribute(attributes, "romof").toString();
        game->isbios = attribute(attributes, "isbios") == u"yes";
        game->isdevice = attribute(attributes, "isdevice") == u"yes";
        if (game->name.isEmpty()) {
            fail(QStringLiteral("a <%1> without a name").arg(m_xml.name()));
            return false;
        }
        return true;
    }

    void read_game(Dat* dat) {
        DatGame game;
        if (!begin_game(&game)) return;
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"description")
                game.description = text();
            else if (name == u"rom")
                read_rom(&game, false);
            else if (name == u"disk")
                read_rom(&game, true);
            else if (name == u"device_ref")
                read_device_ref(&game);
            else
                m_xml.skipCurrentElement();
        }
        if (!m_xml.hasError()) dat->games.push_back(std::move(game));
    }

    void read_device_ref(DatGame* game) {
        const QString device = attribute(m_xml.attributes(), "name").toString();
        if (!device.isEmpty() && !game->device_refs.contains(device))
            game->device_refs << device;
        m_xml.skipCurrentElement();
    }

    // A field checked by one of the readers above; false (and the reader stopped) when wrong.
    bool check(const QString& failure) {
        if (failure.isEmpty()) return true;
        fail(failure);
        return false;
    }

    // A `rom` or `disk` element into `game`; the element is consumed. False once failed.
    bool read_rom(DatGame* game, bool disk) {
        const QXmlStreamAttributes a = m_xml.attributes();
        DatRom rom;
        rom.disk = disk;
        const QStringView name = attribute(a, "name");
        if (name.isEmpty()) {
            fail(QStringLiteral("a <%1> without a name").arg(disk ? u"disk" : u"rom"));
            return false;
        }
        rom.name = rom_name(name);
        if (const QStringView merge = attribute(a, "merge"); !merge.isEmpty())
            rom.merge = rom_name(merge);
        // A disk is matched by its hash alone: a CHD's size says nothing of the data it holds.
        if (!disk && !(check(read_size(attribute(a, "size"), &rom.size)) &&
                       check(read_crc(attribute(a, "crc"), &rom.crc))))
            return false;
        if (!check(read_digest(attribute(a, "md5"), "md5", 16, &rom.md5)) ||
            !check(read_digest(attribute(a, "sha1"), "sha1", 20, &rom.sha1)) ||
            !check(read_status(attribute(a, "status"), &rom.status)))
            return false;
        m_xml.skipCurrentElement();
        game->roms.push_back(std::move(rom));
        return true;
    }

    void read_softlist(Dat* dat) {
        const QXmlStreamAttributes a = m_xml.attributes();
        dat->name = attribute(a, "name").toString();
        dat->description = attribute(a, "description").toString();
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"software")
                read_software(dat);
            else
                m_xml.skipCurrentElement();
        }
    }

    // One software is one game: the ROMs and disks of all its parts.
    void read_software(Dat* dat) {
        DatGame game;
        if (!begin_game(&game)) return;
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"description")
                game.description = text();
            else if (name == u"part")
                read_part(&game);
            else
                m_xml.skipCurrentElement();
        }
        if (!m_xml.hasError()) dat->games.push_back(std::move(game));
    }

    void read_part(DatGame* game) {
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"dataarea")
                read_dataarea(game);
            else if (name == u"diskarea")
                read_diskarea(game);
            else
                m_xml.skipCurrentElement();
        }
    }

    // A data area lists how MAME loads its ROMs into memory, and some entries are no file of
    // their own: a ROM loaded in several pieces goes on in nameless entries marked "continue"
    // (or "ignore", bytes the machine skips): the file holds those bytes too, so their sizes
    // belong to the ROM above. A "fill" entry (memory set to a value) and a "reload" one (the
    // ROM above loaded again elsewhere) take no bytes from any file.
    void read_dataarea(DatGame* game) {
        std::optional<std::size_t> above; // the ROM pieces belong to, in game->roms
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"rom") {
                m_xml.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes a = m_xml.attributes();
            const QStringView loadflag = attribute(a, "loadflag");
            const bool piece =
                attribute(a, "name").isEmpty() || loadflag == u"continue" || loadflag == u"ignore";
            if (!piece) {
                if (!read_rom(game, false)) return;
                above = game->roms.size() - 1;
                continue;
            }
            if (loadflag == u"fill" || loadflag.startsWith(u"reload")) {
                m_xml.skipCurrentElement();
                continue;
            }
            std::int64_t size = -1;
            if (!check(read_size(attribute(a, "size"), &size))) return;
            if (!above) {
                fail(QStringLiteral("a piece of a ROM (a <rom> without a name, or loaded with "
                                    "\"%1\") with no ROM above it")
                         .arg(loadflag));
                return;
            }
            DatRom& rom = game->roms[*above];
            if (rom.size >= 0 && size > 0) {
                if (size > (std::int64_t(1) << 60) - rom.size) {
                    fail(QStringLiteral("the pieces of %1 add up to more bytes than any file holds")
                             .arg(shown(QStringView(rom.name))));
                    return;
                }
                rom.size += size;
            }
            m_xml.skipCurrentElement();
        }
    }

    void read_diskarea(DatGame* game) {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"disk") {
                if (!read_rom(game, true)) return;
            } else {
                m_xml.skipCurrentElement();
            }
        }
    }

    QXmlStreamReader m_xml;
};

// ---------------------------------------------------------------------------------------------
// ClrMamePro text: blocks `key ( field value field ( … ) … )`, words separated by white space,
// values holding spaces in double quotes.

struct Token {
    enum Kind { End, Open, Close, Word } kind = End;
    qint64 line = 1;
    QByteArrayView text; // a Word's text: valid until the next token is read
};

// The words of a text file, read through a buffer of its own: a DAT of hundreds of megabytes
// is never held whole. A word longer than the buffer grows it, up to 16 MiB.
class Tokens {
public:
    explicit Tokens(QFile* in)
        : m_in(in)
        , m_buffer(1 << 16, Qt::Uninitialized) {}

    // The next token; false with failure() set when the file cannot be read or a quote is
    // never closed.
    bool next(Token* token) {
        for (;;) { // white space, across refills
            const char* b = m_buffer.constData();
            while (m_pos < m_end) {
                const char c = b[m_pos];
                if (c == '\n') {
                    ++m_line;
                } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                    break;
                }
                ++m_pos;
            }
            if (m_pos < m_end) break;
            if (!refill()) return false;
            if (m_pos == m_end) {
                *token = {Token::End, m_line, {}};
                return true;
            }
        }
        token->line = m_line;
        if (m_buffer.constData()[m_pos] == '"') return quoted(token);
        qsizetype i = m_pos;
        for (;;) {
            const char* b = m_buffer.constData();
            while (i < m_end && !is_space(b[i]))
                ++i;
            if (i < m_end || m_eof) break;
            const qsizetype done = i - m_pos;
            if (!refill()) return false;
            i = m_pos + done;
        }
        token->text = QByteArrayView(m_buffer.constData() + m_pos, i - m_pos);
        m_pos = i;
        token->kind = token->text == "("   ? Token::Open
                      : token->text == ")" ? Token::Close
                                           : Token::Word;
        return true;
    }

    const Result& failure() const { return m_failure; }

private:
    static bool is_space(char c) {
        return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
    }

    // A value in quotes runs to the next quote on the same line: no DAT breaks a value across
    // lines, and a quote left open is reported where it opened rather than at the file's end.
    bool quoted(Token* token) {
        qsizetype i = m_pos + 1;
        for (;;) {
            const char* b = m_buffer.constData();
            while (i < m_end && b[i] != '"' && b[i] != '\n')
                ++i;
            if (i < m_end || m_eof) break;
            const qsizetype done = i - m_pos;
            if (!refill()) return false;
            i = m_pos + done;
        }
        if (i == m_end || m_buffer.constData()[i] != '"') {
            m_failure = malformed(m_line, QStringLiteral("unterminated quote"));
            return false;
        }
        token->kind = Token::Word;
        token->text = QByteArrayView(m_buffer.constData() + m_pos + 1, i - m_pos - 1);
        m_pos = i + 1;
        return true;
    }

    // Keeps the bytes from m_pos (the token being read), moved to the front, and reads more
    // after them; the buffer doubles when the token fills it. m_eof once nothing more came.
    bool refill() {
        if (m_eof) return true;
        const qsizetype kept = m_end - m_pos;
        if (m_pos > 0 && kept > 0)
            std::memmove(m_buffer.data(), m_buffer.constData() + m_pos, std::size_t(kept));
        m_pos = 0;
        m_end = kept;
        if (m_end == m_buffer.size()) {
            // No name, checksum or description comes near this: a file that is one endless
            // word is not a DAT, and holding it would take memory without end.
            if (m_buffer.size() >= kLongestWord) {
                m_failure = malformed(m_line, QStringLiteral("a word longer than %1 bytes")
                                                  .arg(QString::number(kLongestWord)));
                return false;
            }
            m_buffer.resize(m_buffer.size() * 2);
        }
        const qint64 n = m_in->read(m_buffer.data() + m_end, m_buffer.size() - m_end);
        if (n < 0) {
            m_failure = read_failure(*m_in);
            return false;
        }
        if (n == 0) m_eof = true;
        m_end += n;
        return true;
    }

    static constexpr qsizetype kLongestWord = qsizetype(16) << 20;
    QFile* m_in;
    QByteArray m_buffer;
    qsizetype m_pos = 0, m_end = 0;
    qint64 m_line = 1;
    bool m_eof = false;
    Result m_failure;
};

// The keys this reader acts on; every other one is passed over with its value or block.
enum class Key {
    Other,
    Name,
    Description,
    Version,
    Cloneof,
    Romof,
    Merge,
    Forcemerging,
    Header,
    Rom,
    Disk,
    Size,
    Crc,
    Md5,
    Sha1,
    Status,
    Flags,
    Good,
    Verified,
    BadDump,
    NoDump,
};

Key key_of(QByteArrayView word) {
    static const std::pair<QByteArrayView, Key> keys[] = {
        {"name", Key::Name},       {"description", Key::Description},
        {"version", Key::Version}, {"cloneof", Key::Cloneof},
        {"romof", Key::Romof},     {"merge", Key::Merge},
        {"forcemerging", Key::Forcemerging}, {"header", Key::Header},
        {"rom", Key::Rom},         {"disk", Key::Disk},
        {"size", Key::Size},       {"crc", Key::Crc},
        {"md5", Key::Md5},         {"sha1", Key::Sha1},
        {"status", Key::Status},   {"flags", Key::Flags},
        {"good", Key::Good},       {"verified", Key::Verified},
        {"baddump", Key::BadDump}, {"nodump", Key::NoDump},
    };
    for (const auto& [text, key] : keys)
        if (word == text) return key;
    return Key::Other;
}

class TextDat {
public:
    explicit TextDat(QFile* in)
        : m_tokens(in) {}

    // Reads the DAT from the file's start. A file whose first word opens XML is left alone
    // (nothing read into `dat`) with `xml` set, for the XML reader to read from the start.
    Result read(Dat* dat, bool* xml) {
        Token first;
        if (!m_tokens.next(&first)) return m_tokens.failure();
        // A byte order mark before the first word: alone, or stuck to it.
        const QByteArrayView bom("\xEF\xBB\xBF");
        if (first.kind == Token::Word && first.text == bom && !m_tokens.next(&first))
            return m_tokens.failure();
        if (first.kind == Token::Word && first.text.startsWith(bom))
            first.text = first.text.sliced(bom.size());
        if (first.kind == Token::Word && first.text.startsWith('<')) {
            *xml = true;
            return {};
        }
        if (first.kind == Token::End) return not_a_dat(first.line, QStringLiteral("it is empty"));
        if (first.kind != Token::Word || !(first.text == "clrmamepro" || first.text == "game" ||
                                           first.text == "machine" || first.text == "resource"))
            return not_a_dat(first.line,
                             QStringLiteral("it begins with %1, where a DAT begins with XML or "
                                            "with clrmamepro, game, machine or resource")
                                 .arg(shown(first.text)));
        Token token = first;
        while (token.kind != Token::End) {
            if (token.kind != Token::Word) {
                return malformed(token.line, token.kind == Token::Close
                                                 ? QStringLiteral("unbalanced parentheses: "
                                                                  "')' closes no block")
                                                 : QStringLiteral("'(' without a block name"));
            }
            const QByteArrayView word = token.text;
            const bool header = word == "clrmamepro";
            // BIOS sets come as `resource`, MAME's own listing writes `machine`.
            const bool game = word == "game" || word == "machine" || word == "resource";
            const QString name = text_of(word);
            const qint64 line = token.line;
            Token open;
            if (!m_tokens.next(&open)) return m_tokens.failure();
            if (open.kind != Token::Open)
                return malformed(line, QStringLiteral("%1 is not followed by a '(' block")
                                           .arg(shown(QStringView(name))));
            const bool done = header ? read_header(dat, line)
                              : game ? read_game(dat, line, word == "resource")
                                     : skip_block(line);
            if (!done) return m_failure;
            if (!m_tokens.next(&token)) return m_tokens.failure();
        }
        return {};
    }

private:
    // What reading a key's value or a block came to: go on with the next key, the block ended
    // (a key with no value just before its ')'), or a failure.
    enum class Step { Next, Closed, Failed };

    bool fail(const Result& r) {
        m_failure = r;
        return false;
    }

    // `block` names the block, "" for one of no interest.
    bool unclosed(qint64 line, const char* block) {
        return fail(malformed(line, QStringLiteral("unbalanced parentheses: the %1block begun "
                                                   "on this line is never closed")
                                        .arg(*block ? QLatin1String(block) + u' ' : QString())));
    }

    // Reads the fields of a block whose '(' was on `line` up to its ')': each key is handed to
    // `field`, which reads its value.
    template <typename Field> bool fields(qint64 line, const char* block, Field field) {
        for (;;) {
            Token key;
            if (!m_tokens.next(&key)) return fail(m_tokens.failure());
            switch (key.kind) {
            case Token::End:
                return unclosed(line, block);
            case Token::Close:
                return true;
            case Token::Open:
                return fail(malformed(key.line, QStringLiteral("'(' where a key was expected")));
            case Token::Word:
                switch (field(key_of(key.text), key.line)) {
                case Step::Next:
                    break;
                case Step::Closed:
                    return true;
                case Step::Failed:
                    return false;
                }
            }
        }
    }

    // The value after a key: a word (Next, `value` set) or the block's end.
    Step value(Token* value, qint64 line, const char* block) {
        if (!m_tokens.next(value)) return fail(m_tokens.failure()), Step::Failed;
        switch (value->kind) {
        case Token::Word:
            return Step::Next;
        case Token::Close:
            return Step::Closed;
        case Token::End:
            return unclosed(line, block), Step::Failed;
        case Token::Open:
            break;
        }
        fail(malformed(value->line, QStringLiteral("'(' where a value was expected")));
        return Step::Failed;
    }

    // A key's text value into `text`.
    Step text_value(QString* text, qint64 line, const char* block) {
        Token v;
        const Step step = value(&v, line, block);
        if (step == Step::Next) *text = text_of(v.text);
        return step;
    }

    // Passes over an unknown key's value, a word or a whole block.
    Step skip_value(qint64 line, const char* block) {
        Token v;
        if (!m_tokens.next(&v)) return fail(m_tokens.failure()), Step::Failed;
        switch (v.kind) {
        case Token::Word:
            return Step::Next;
        case Token::Close:
            return Step::Closed;
        case Token::End:
            return unclosed(line, block), Step::Failed;
        case Token::Open:
            break;
        }
        return skip_block(v.line) ? Step::Next : Step::Failed;
    }

    // Passes over a block of no interest whose '(' was on `line`.
    bool skip_block(qint64 line) {
        for (int depth = 1; depth > 0;) {
            Token t;
            if (!m_tokens.next(&t)) return fail(m_tokens.failure());
            if (t.kind == Token::End) return unclosed(line, "");
            if (t.kind == Token::Open) ++depth;
            if (t.kind == Token::Close) --depth;
        }
        return true;
    }

    bool read_header(Dat* dat, qint64 line) {
        return fields(line, "clrmamepro", [&](Key key, qint64) {
            switch (key) {
            case Key::Name:
                return text_value(&dat->name, line, "clrmamepro");
            case Key::Description:
                return text_value(&dat->description, line, "clrmamepro");
            case Key::Version:
                return text_value(&dat->version, line, "clrmamepro");
            case Key::Forcemerging:
                return text_value(&dat->forcemerging, line, "clrmamepro");
            case Key::Header:
                return text_value(&dat->header_skipper, line, "clrmamepro");
            default:
                return skip_value(line, "clrmamepro");
            }
        });
    }

    bool read_game(Dat* dat, qint64 line, bool bios) {
        DatGame game;
        game.isbios = bios;
        const bool read = fields(line, "game", [&](Key key, qint64 key_line) {
            switch (key) {
            case Key::Name:
                return text_value(&game.name, line, "game");
            case Key::Description:
                return text_value(&game.description, line, "game");
            case Key::Cloneof:
                return text_value(&game.cloneof, line, "game");
            case Key::Romof:
                return text_value(&game.romof, line, "game");
            case Key::Rom:
            case Key::Disk: {
                Token open;
                if (!m_tokens.next(&open)) return fail(m_tokens.failure()), Step::Failed;
                if (open.kind == Token::End) return unclosed(line, "game"), Step::Failed;
                if (open.kind != Token::Open) {
                    fail(malformed(key_line, QStringLiteral("%1 is not followed by a '(' block")
                                                 .arg(key == Key::Rom ? "rom" : "disk")));
                    return Step::Failed;
                }
                return read_rom(&game, key == Key::Disk, open.line) ? Step::Next : Step::Failed;
            }
            default:
                return skip_value(line, "game");
            }
        });
        if (!read) return false;
        if (game.name.isEmpty())
            return fail(malformed(line, QStringLiteral("a game without a name")));
        dat->games.push_back(std::move(game));
        return true;
    }

    bool read_rom(DatGame* game, bool disk, qint64 line) {
        const char* block = disk ? "disk" : "rom";
        DatRom rom;
        rom.disk = disk;
        const bool read = fields(line, block, [&](Key key, qint64) {
            // Some DATs mark a ROM's state with a bare word rather than a `status` key.
            switch (key) {
            case Key::Good:
                return rom.status = DatRom::Status::Good, Step::Next;
            case Key::Verified:
                return rom.status = DatRom::Status::Verified, Step::Next;
            case Key::BadDump:
                return rom.status = DatRom::Status::BadDump, Step::Next;
            case Key::NoDump:
                return rom.status = DatRom::Status::NoDump, Step::Next;
            case Key::Name:
            case Key::Size:
            case Key::Crc:
            case Key::Md5:
            case Key::Sha1:
            case Key::Status:
            case Key::Flags:
            case Key::Merge:
                break;
            default:
                return skip_value(line, block);
            }
            Token v;
            const Step step = value(&v, line, block);
            if (step != Step::Next) return step;
            QString failure;
            switch (key) {
            case Key::Name:
                rom.name = rom_name(v.text);
                break;
            case Key::Merge:
                rom.merge = rom_name(v.text);
                break;
            case Key::Size:
                failure = read_size(v.text, &rom.size);
                break;
            case Key::Crc:
                failure = read_crc(v.text, &rom.crc);
                break;
            case Key::Md5:
                failure = read_digest(v.text, "md5", 16, &rom.md5);
                break;
            case Key::Sha1:
                failure = read_digest(v.text, "sha1", 20, &rom.sha1);
                break;
            case Key::Flags: {
                // MAME's listings put a dump's state among other flags of no interest here.
                DatRom::Status status;
                if (read_status(v.text, &status).isEmpty()) rom.status = status;
                break;
            }
            default:
                failure = read_status(v.text, &rom.status);
                break;
            }
            if (failure.isEmpty()) return Step::Next;
            fail(malformed(v.line, failure));
            return Step::Failed;
        });
        if (!read) return false;
        if (rom.name.isEmpty())
            return fail(malformed(line, QStringLiteral("a %1 without a name").arg(block)));
        if (disk) {
            rom.size = -1;
            rom.crc.reset();
        }
        game->roms.push_back(std::move(rom));
        return true;
    }

    Tokens m_tokens;
    Result m_failure;
};

// ---------------------------------------------------------------------------------------------
// Files

// Reads the DAT in the open file `in` into `dat`; failures say "line <n>: …" (the caller adds
// the file).
Result read_device(QFile* in, Dat* dat) {
    // An XML DAT in UTF-16 begins with its byte order mark, never with a word of text.
    const QByteArray start = in->peek(2);
    bool xml = start == "\xFF\xFE" || start == "\xFE\xFF";
    if (!xml) {
        const Result r = TextDat(in).read(dat, &xml);
        if (!xml) return r;
        if (!in->seek(0)) return read_failure(*in);
    }
    const Result r = XmlDat(in).read(dat);
    // A read that failed ends the document early: say so rather than what the reader saw.
    if (in->error() != QFileDevice::NoError) return read_failure(*in);
    return r;
}

// Reads the DAT file `file`, named `shown` in messages.
Result read_file(const QString& file, const QString& shown, Dat* dat) {
    Result why;
    // Never blocks on a FIFO or a device given as a DAT.
    UniqueFd fd = open_regular(file, &why);
    if (!fd.valid()) return why.about(shown);
    QFile in;
    if (!in.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return Result::failure(kPathFileAccessError, in.errorString()).about(shown);
    fd.release();
    if (const Result r = read_device(&in, dat); !r.ok()) return r.about(shown);
    return {};
}

// The most a zipped DAT may unpack to: 200 times its packed size (text DATs pack to a tenth or
// a twentieth), 64 MiB at least and 4 GiB at most. Only a bomb goes past that, and reading it
// would fill the temporary folder for nothing.
std::int64_t zipped_dat_limit(std::int64_t packed) {
    constexpr std::int64_t kLeast = std::int64_t(64) << 20, kMost = std::int64_t(4) << 30;
    const std::int64_t by_ratio = packed > kMost / 200 ? kMost : packed * 200;
    return std::clamp(by_ratio, kLeast, kMost);
}

// A DAT handed out zipped: the archive's one file, read through the archive door into a
// private folder of this run's and read from there. What it unpacks to is counted as it comes:
// the sizes the archive claims are not trusted.
Result read_zipped(const QString& archive, Dat* dat) {
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    QStringList files;
    std::int64_t claimed = 0, packed = 0;
    const Result listed = backend->list(archive, {}, [&](const ArchiveEntry& entry) {
        if (entry.folder) return true;
        files << quoted_entry(entry.name);
        claimed = entry.size;
        packed = std::max<std::int64_t>(entry.packed, 0);
        return true;
    });
    if (!listed.ok()) return listed;
    if (files.size() != 1) {
        // A few names tell what the archive is; thousands would make one unreadable line.
        constexpr int kNamed = 3;
        QString held = QStringLiteral("no file");
        if (!files.isEmpty()) {
            QStringList named = files.mid(0, kNamed);
            if (files.size() > kNamed) named << QStringLiteral("…");
            held = QString::number(files.size()) + QStringLiteral(" files (") +
                   named.join(QStringLiteral(", ")) + u')';
        }
        return Result::failure(kNotAnArchive,
                               archive + QStringLiteral(": not a zipped DAT file: it holds ") +
                                   held +
                                   QStringLiteral(", where a zipped DAT holds exactly one file"));
    }
    const std::int64_t limit = zipped_dat_limit(packed);
    const auto too_big = [&] {
        return Result::failure(kDataDamaged,
                               archive + QStringLiteral(": its DAT would unpack to more than ") +
                                   QString::number(limit) +
                                   QStringLiteral(" bytes (200 times its packed size, 64 MiB at "
                                                  "least, 4 GiB at most); refused"));
    };
    if (claimed > limit) return too_big();

    QTemporaryDir folder(temp_template(QDir::tempPath(), QString(), QStringLiteral("dat")));
    if (!folder.isValid())
        return Result::failure(kPathFileAccessError,
                               archive +
                                   QStringLiteral(": no temporary folder to extract it "
                                                  "into: ") +
                                   folder.errorString());
    const QString unpacked = folder.filePath(QStringLiteral("dat"));
    QFile out(unpacked);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Result::failure(kPathFileAccessError,
                               archive + QStringLiteral(": cannot unpack its DAT: ") +
                                   out.errorString());
    // What the listing saw may have changed since (another file added): only one file is read.
    QString entry;
    int wanted = 0;
    std::int64_t written = 0;
    std::atomic<bool> stop{false};
    bool over = false, more_files = false, read = false;
    Result write_failure, entry_result;
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        if (++wanted > 1) {
            more_files = true;
            stop = true;
            return false;
        }
        entry = e.name;
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) {
        if (stop) return;
        written += std::int64_t(size);
        if (written > limit) {
            over = true;
            stop = true;
        } else if (out.write(data, qint64(size)) != qint64(size)) {
            write_failure = Result::failure(kPathFileAccessError,
                                            archive + QStringLiteral(": cannot unpack its DAT: ") +
                                                out.errorString());
            stop = true;
        }
    };
    sink.done = [&](const Result& r) {
        entry_result = r;
        read = true;
    };
    ArchiveEvents events;
    events.cancel = CancelToken(stop);
    const Result r = backend->read_entries(archive, {}, sink, events);
    if (over) return too_big();
    if (more_files)
        return Result::failure(kNotAnArchive,
                               archive + QStringLiteral(": not a zipped DAT file: it does not "
                                                        "hold exactly one plain file"));
    if (!write_failure.ok()) return write_failure;
    if (!r.ok()) return r;
    if (!read)
        return Result::failure(kNotAnArchive,
                               archive + QStringLiteral(": not a zipped DAT file: it does not "
                                                        "hold exactly one plain file"));
    if (!entry_result.ok()) return entry_result.about(archive);
    if (!out.flush() || (out.close(), out.error() != QFileDevice::NoError))
        return Result::failure(kPathFileAccessError,
                               archive + QStringLiteral(": cannot unpack its DAT: ") +
                                   out.errorString());
    return read_file(unpacked, archive + u'/' + entry, dat);
}

// Whether XML 1.0 can carry `text`: control characters other than tab and the line ends it
// cannot, even escaped (a text DAT may hold them in its names).
bool xml_can_carry(const QString& text) {
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF;
    });
}

// What made the writer refuse `dat`: the first text it cannot carry, named for the message.
QString unwritable_text(const Dat& dat) {
    const QString why = QStringLiteral("%1 holds a character an XML DAT cannot carry");
    for (const QString& text : {dat.name, dat.description, dat.version})
        if (!xml_can_carry(text)) return why.arg(quoted_entry(text));
    for (const DatGame& game : dat.games) {
        for (const QString& text : {game.name, game.description, game.cloneof, game.romof})
            if (!xml_can_carry(text)) return why.arg(quoted_entry(text));
        for (const QString& device : game.device_refs)
            if (!xml_can_carry(device)) return why.arg(quoted_entry(device));
        for (const DatRom& rom : game.roms)
            for (const QString& text : {rom.name, rom.merge})
                if (!xml_can_carry(text)) return why.arg(quoted_entry(text));
    }
    return QStringLiteral("a text holds a character an XML DAT cannot carry");
}

// Writes the attributes of a ROM or disk that it has, checksums in lower-case hex.
void write_rom(QXmlStreamWriter& xml, const DatRom& rom) {
    xml.writeEmptyElement(rom.disk ? QStringLiteral("disk") : QStringLiteral("rom"));
    xml.writeAttribute(QStringLiteral("name"), rom.name);
    if (!rom.merge.isEmpty()) xml.writeAttribute(QStringLiteral("merge"), rom.merge);
    if (!rom.disk && rom.size >= 0)
        xml.writeAttribute(QStringLiteral("size"), QString::number(rom.size));
    if (!rom.disk && rom.crc)
        xml.writeAttribute(QStringLiteral("crc"),
                           QStringLiteral("%1").arg(*rom.crc, 8, 16, QLatin1Char('0')));
    if (!rom.md5.isEmpty())
        xml.writeAttribute(QStringLiteral("md5"), QString::fromLatin1(rom.md5.toHex()));
    if (!rom.sha1.isEmpty())
        xml.writeAttribute(QStringLiteral("sha1"), QString::fromLatin1(rom.sha1.toHex()));
    switch (rom.status) {
    case DatRom::Status::Good:
        break;
    case DatRom::Status::Verified:
        xml.writeAttribute(QStringLiteral("status"), QStringLiteral("verified"));
        break;
    case DatRom::Status::BadDump:
        xml.writeAttribute(QStringLiteral("status"), QStringLiteral("baddump"));
        break;
    case DatRom::Status::NoDump:
        xml.writeAttribute(QStringLiteral("status"), QStringLiteral("nodump"));
        break;
    }
}

} // namespace

namespace {
std::atomic<int> g_dat_files_read{0};
} // namespace

int dat_files_read() {
    return g_dat_files_read.load();
}

Result read_dats(const QStringList& paths, std::vector<Dat>* dats) {
    dats->clear();
    for (const QString& path : paths) {
        Dat dat;
        if (Result r = read_dat(path, &dat); !r.ok()) {
            dats->clear();
            return r;
        }
        dats->push_back(std::move(dat));
    }
    return {};
}

Result read_dat(const QString& path, Dat* dat) {
    ++g_dat_files_read;
    *dat = Dat();
    Dat read;
    const Result r = archive_kind(path) == ArchiveKind::Zip ? read_zipped(path, &read)
                                                            : read_file(path, path, &read);
    if (!r.ok()) return r;
    read.path = path;
    if (read.name.isEmpty()) read.name = base_name(path);
    *dat = std::move(read);
    return r;
}

Result write_logiqx(const QString& path, const Dat& dat) {
    // The declaration and the DOCTYPE as Logiqx DATs carry them, word for word: some tools
    // look for them before they read any further. The writer, formatting, begins a line of
    // its own for the root element.
    QByteArray bytes = "<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
                       "\"http://www.logiqx.com/Dats/datafile.dtd\">";
    QByteArray body;
    QXmlStreamWriter xml(&body);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1); // tabs, as Logiqx DATs are indented
    xml.writeStartElement(QStringLiteral("datafile"));
    xml.writeStartElement(QStringLiteral("header"));
    xml.writeTextElement(QStringLiteral("name"), dat.name);
    xml.writeTextElement(QStringLiteral("description"), dat.description);
    xml.writeTextElement(QStringLiteral("version"), dat.version);
    xml.writeEndElement();
    for (const DatGame& game : dat.games) {
        xml.writeStartElement(QStringLiteral("game"));
        xml.writeAttribute(QStringLiteral("name"), game.name);
        if (!game.cloneof.isEmpty()) xml.writeAttribute(QStringLiteral("cloneof"), game.cloneof);
        if (!game.romof.isEmpty()) xml.writeAttribute(QStringLiteral("romof"), game.romof);
        if (game.isbios) xml.writeAttribute(QStringLiteral("isbios"), QStringLiteral("yes"));
        if (game.isdevice) xml.writeAttribute(QStringLiteral("isdevice"), QStringLiteral("yes"));
        xml.writeTextElement(QStringLiteral("description"), game.description);
        for (const DatRom& rom : game.roms)
            write_rom(xml, rom);
        for (const QString& device : game.device_refs) {
            xml.writeEmptyElement(QStringLiteral("device_ref"));
            xml.writeAttribute(QStringLiteral("name"), device);
        }
        xml.writeEndElement();
    }
    xml.writeEndDocument();
    // Written into memory, the writer fails only on text XML cannot carry.
    if (xml.hasError()) return Result::failure(kDataDamaged, unwritable_text(dat)).about(path);
    bytes += body;
    return write_whole_file(path, bytes);
}

} // namespace vt
