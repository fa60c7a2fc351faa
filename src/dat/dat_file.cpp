#include "dat/dat_file.h"

#include "archive/backend.h"
#include "archive/results.h"
#include "common/disk.h"
#include "common/errors.h"
#include "common/leftovers.h"
#include "common/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

// What a reader left out of the DAT, line by line. A DAT wrong throughout (a million ROMs
// with a field no reader takes) is said in a few lines and a count, not a million.
class LeftOut {
public:
    void add(qint64 line, const QString& what) {
        if (m_lines.size() < kMostSaid)
            m_lines << line_text(line, what + QStringLiteral(" (left out)"));
        else
            ++m_more;
    }
    // Each line, and the count of those not said; the caller puts the file in front.
    QStringList lines() const {
        QStringList out = m_lines;
        if (m_more > 0)
            out << QStringLiteral("%1 more ROMs or games left out").arg(QString::number(m_more));
        return out;
    }

private:
    static constexpr qsizetype kMostSaid = 50;
    QStringList m_lines;
    qint64 m_more = 0;
};

bool holds_nul(const QString& text) {
    return text.contains(QChar(u'\0'));
}

// A name that cannot be a file's: no file system takes a NUL, nor does an archive's entry.
QString nul_in_name(const char* what, const QString& name) {
    return QStringLiteral("the %1 name %2 holds a NUL character")
        .arg(QLatin1String(what), shown(QStringView(name)));
}

// The ROMs of one game as a reader meets them, kept until the game's end decides what a ROM
// without a name is: the game's only ROM (or only disk) goes by the game's name, as metadata
// DATs and headered test DATs list a game's one file; among several it names nothing. (A
// software list's nameless entries are pieces of the ROM above them: there, a disk without a
// name names nothing.)
class GameRoms {
public:
    explicit GameRoms(bool named_by_game)
        : m_named_by_game(named_by_game) {}

    // A ROM or disk the DAT lists, read or left out.
    void listed(bool disk) { ++m_listed[disk ? 1 : 0]; }
    // One read without a name, whose block or element is at `line`; false when it names
    // nothing here (a software list's disk), for the reader to leave out.
    bool nameless(DatGame* game, DatRom&& rom, qint64 line) {
        if (!m_named_by_game) return false;
        m_nameless.push_back(line);
        game->roms.push_back(std::move(rom));
        return true;
    }
    // At the game's end, whose block or element is at `line`: each nameless ROM named or left
    // out. False when the game goes too: it lists ROMs and none was read (it would be found
    // complete with nothing). `xml` words them as elements.
    bool settle(DatGame* game, qint64 line, bool xml, LeftOut* left_out) {
        name_or_leave_out(game, xml, left_out);
        if (!game->roms.empty() || m_listed[0] + m_listed[1] == 0) return true;
        left_out->add(line, QStringLiteral("the game %1, none of whose ROMs could be read")
                                .arg(shown(QStringView(game->name))));
        return false;
    }

private:
    void name_or_leave_out(DatGame* game, bool xml, LeftOut* left_out) {
        if (m_nameless.empty()) return;
        std::size_t k = 0;
        std::vector<DatRom> kept;
        kept.reserve(game->roms.size());
        for (DatRom& rom : game->roms) {
            if (!rom.name.isEmpty()) {
                kept.push_back(std::move(rom));
                continue;
            }
            const qint64 line = m_nameless[k++];
            if (m_listed[rom.disk ? 1 : 0] == 1) {
                rom.name = rom_name(QStringView(game->name));
                kept.push_back(std::move(rom));
                continue;
            }
            const QString what = rom.disk ? QStringLiteral("disk") : QStringLiteral("rom");
            left_out->add(
                line, QStringLiteral("a %1 without a name").arg(xml ? u'<' + what + u'>' : what));
        }
        game->roms = std::move(kept);
    }

    bool m_named_by_game;
    int m_listed[2] = {0, 0}; // ROMs, disks
    std::vector<qint64> m_nameless;
};

// Whether a game read whole must be left out for its name (said in `left_out`): none, or one
// holding a NUL. `element` is how the DAT calls a game.
bool game_left_out(const DatGame& game, qint64 line, const QString& element, LeftOut* left_out) {
    if (game.name.isEmpty()) {
        left_out->add(line, QStringLiteral("a %1 without a name").arg(element));
        return true;
    }
    if (holds_nul(game.name)) {
        left_out->add(line, nul_in_name("game", game.name));
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// XML: Logiqx DATs (root `datafile`, or `mame` as MAME's own listing writes) and MAME software
// lists (root `softwarelist`), streamed element by element.
//
// A document that is no well-formed XML ends the read, with the reader's error and line; what
// is wrong in one game or ROM leaves that out (LeftOut) and the reading goes on.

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
                read_softlist(dat, QString());
            } else if (root == u"softwarelists") {
                read_softlists(dat);
            } else {
                return not_a_dat(m_xml.lineNumber(),
                                 QStringLiteral("XML whose root element is <%1>, where a DAT's is "
                                                "<datafile>, <mame>, <softwarelist> or "
                                                "<softwarelists>")
                                     .arg(root));
            }
        }
        if (m_xml.hasError()) return malformed(m_xml.lineNumber(), m_xml.errorString());
        dat->warnings = m_left_out.lines();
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

    // Starts a game (or software) from its element's attributes.
    void begin_game(DatGame* game) {
        const QXmlStreamAttributes attributes = m_xml.attributes();
        game->name = attribute(attributes, "name").toString();
        game->cloneof = attribute(attributes, "cloneof").toString();
        game->romof = attribute(attributes, "romof").toString();
        game->isbios = attribute(attributes, "isbios") == u"yes";
        game->isdevice = attribute(attributes, "isdevice") == u"yes";
    }

    // The game's element as a message names it ("<machine>").
    QString element() const { return u'<' + m_xml.name().toString() + u'>'; }

    void read_game(Dat* dat) {
        const qint64 line = m_xml.lineNumber();
        const QString called = element();
        DatGame game;
        begin_game(&game);
        GameRoms roms(true);
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"description")
                game.description = text();
            else if (name == u"rom")
                read_rom(&game, false, &roms);
            else if (name == u"disk")
                read_rom(&game, true, &roms);
            else if (name == u"device_ref")
                read_device_ref(&game);
            else
                m_xml.skipCurrentElement();
        }
        if (m_xml.hasError() || game_left_out(game, line, called, &m_left_out) ||
            !roms.settle(&game, line, true, &m_left_out))
            return;
        dat->games.push_back(std::move(game));
    }

    void read_device_ref(DatGame* game) {
        const QString device = attribute(m_xml.attributes(), "name").toString();
        if (!device.isEmpty() && !game->device_refs.contains(device))
            game->device_refs << device;
        m_xml.skipCurrentElement();
    }

    // A `rom` or `disk` element into `game`, whose ROMs as met are `roms`; the element is
    // consumed. False when the ROM was left out (said).
    bool read_rom(DatGame* game, bool disk, GameRoms* roms) {
        const qint64 line = m_xml.lineNumber();
        QString failure;
        DatRom rom;
        rom.disk = disk;
        {
            const QXmlStreamAttributes a = m_xml.attributes();
            rom.name = rom_name(attribute(a, "name"));
            if (const QStringView merge = attribute(a, "merge"); !merge.isEmpty())
                rom.merge = rom_name(merge);
            // A disk is matched by its hash alone: a CHD's size says nothing of the data it
            // holds.
            if (!disk) failure = read_size(attribute(a, "size"), &rom.size);
            if (!disk && failure.isEmpty()) failure = read_crc(attribute(a, "crc"), &rom.crc);
            if (failure.isEmpty()) failure = read_digest(attribute(a, "md5"), "md5", 16, &rom.md5);
            if (failure.isEmpty())
                failure = read_digest(attribute(a, "sha1"), "sha1", 20, &rom.sha1);
            if (failure.isEmpty()) failure = read_status(attribute(a, "status"), &rom.status);
        }
        m_xml.skipCurrentElement();
        roms->listed(disk);
        const char* what = disk ? "disk" : "rom";
        if (failure.isEmpty() && holds_nul(rom.name)) failure = nul_in_name(what, rom.name);
        if (failure.isEmpty() && rom.name.isEmpty() && !roms->nameless(game, std::move(rom), line))
            failure = QStringLiteral("a <%1> without a name").arg(QLatin1String(what));
        if (!failure.isEmpty()) {
            m_left_out.add(line, failure);
            return false;
        }
        if (!rom.name.isEmpty()) game->roms.push_back(std::move(rom));
        return true;
    }

    // `list` is "" for a file of one list; in a file of several, each software is named
    // "<list>/<software>", its parent too.
    void read_softlist(Dat* dat, const QString& list) {
        if (list.isEmpty()) {
            const QXmlStreamAttributes a = m_xml.attributes();
            dat->name = attribute(a, "name").toString();
            dat->description = attribute(a, "description").toString();
        }
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"software")
                read_software(dat, list);
            else
                m_xml.skipCurrentElement();
        }
    }

    // Several lists in one file (a system's lists gathered): read as one DAT, and as the lists
    // may each hold a software of the same name (a cartridge and its tape), each game's name
    // begins with its list's, as MAME itself names software ("nes/smb").
    void read_softlists(Dat* dat) {
        const QXmlStreamAttributes a = m_xml.attributes();
        dat->name = attribute(a, "name").toString();
        dat->description = attribute(a, "description").toString();
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"softwarelist") {
                m_xml.skipCurrentElement();
                continue;
            }
            const QString list = attribute(m_xml.attributes(), "name").toString();
            if (list.isEmpty() || list.contains(u'/') || list.contains(u'\\')) {
                fail(QStringLiteral("a <softwarelist> without a name, or whose name holds a "
                                    "'/' or '\\'"));
                return;
            }
            read_softlist(dat, list);
        }
    }

    // One software is one game: the ROMs and disks of all its parts.
    void read_software(Dat* dat, const QString& list) {
        const qint64 line = m_xml.lineNumber();
        DatGame game;
        begin_game(&game);
        const bool nameless = game.name.isEmpty();
        GameRoms roms(false);
        if (!list.isEmpty()) {
            const QString prefix = list + u'/';
            game.name.prepend(prefix);
            if (!game.cloneof.isEmpty()) game.cloneof.prepend(prefix);
            if (!game.romof.isEmpty()) game.romof.prepend(prefix);
        }
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"description")
                game.description = text();
            else if (name == u"part")
                read_part(&game, &roms);
            else
                m_xml.skipCurrentElement();
        }
        if (nameless) game.name.clear(); // not the list's name alone
        if (m_xml.hasError() ||
            game_left_out(game, line, QStringLiteral("<software>"), &m_left_out) ||
            !roms.settle(&game, line, true, &m_left_out))
            return;
        dat->games.push_back(std::move(game));
    }

    void read_part(DatGame* game, GameRoms* roms) {
        while (m_xml.readNextStartElement()) {
            const QStringView name = m_xml.name();
            if (name == u"dataarea")
                read_dataarea(game, roms);
            else if (name == u"diskarea")
                read_diskarea(game, roms);
            else
                m_xml.skipCurrentElement();
        }
    }

    // A data area lists how MAME loads its ROMs into memory, and some entries are no file of
    // their own: a ROM loaded in several pieces goes on in nameless entries marked "continue"
    // (or "ignore", bytes the machine skips): the file holds those bytes too, so their sizes
    // belong to the ROM above. A "fill" entry (memory set to a value) and a "reload" one (the
    // ROM above loaded again elsewhere) take no bytes from any file.
    //
    // A piece whose size does not read, or whose bytes would make the ROM larger than any file,
    // leaves the ROM out, and the pieces after it go with it.
    void read_dataarea(DatGame* game, GameRoms* roms) {
        // The ROM the pieces belong to: game->roms' last, read just before them.
        enum class Above { None, Read, LeftOut } above = Above::None;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"rom") {
                m_xml.skipCurrentElement();
                continue;
            }
            const qint64 line = m_xml.lineNumber();
            const QXmlStreamAttributes a = m_xml.attributes();
            const QString loadflag = attribute(a, "loadflag").toString();
            const bool piece =
                attribute(a, "name").isEmpty() || loadflag == u"continue" || loadflag == u"ignore";
            if (!piece) {
                above = read_rom(game, false, roms) ? Above::Read : Above::LeftOut;
                continue;
            }
            if (loadflag == u"fill" || loadflag.startsWith(u"reload")) {
                m_xml.skipCurrentElement();
                continue;
            }
            std::int64_t size = -1;
            QString failure = read_size(attribute(a, "size"), &size);
            m_xml.skipCurrentElement();
            if (above == Above::LeftOut) continue; // said with its ROM
            if (above == Above::None) {
                m_left_out.add(line, QStringLiteral("a piece of a ROM (a <rom> without a name, or "
                                                    "loaded with \"%1\") with no ROM above it")
                                         .arg(loadflag));
                continue;
            }
            DatRom& rom = game->roms.back();
            if (!failure.isEmpty())
                failure += QStringLiteral(", in a piece of ") + shown(QStringView(rom.name));
            else if (rom.size >= 0 && size > (std::int64_t(1) << 60) - rom.size)
                failure =
                    QStringLiteral("the pieces of %1 add up to more bytes than any file holds")
                        .arg(shown(QStringView(rom.name)));
            if (!failure.isEmpty()) {
                m_left_out.add(line, failure);
                game->roms.pop_back();
                above = Above::LeftOut;
                continue;
            }
            if (rom.size >= 0 && size > 0) rom.size += size;
        }
    }

    void read_diskarea(DatGame* game, GameRoms* roms) {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() == u"disk") {
                read_rom(game, true, roms);
            } else {
                m_xml.skipCurrentElement();
            }
        }
    }

    QXmlStreamReader m_xml;
    LeftOut m_left_out;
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
        dat->warnings = m_left_out.lines();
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

    // A game block whose '(' was on `line`; false when the text is damaged (a game left out
    // for what it holds is said, and the reading goes on).
    bool read_game(Dat* dat, qint64 line, bool bios) {
        DatGame game;
        game.isbios = bios;
        GameRoms roms(true);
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
                return read_rom(&game, key == Key::Disk, open.line, &roms) ? Step::Next
                                                                           : Step::Failed;
            }
            default:
                return skip_value(line, "game");
            }
        });
        if (!read) return false;
        if (game_left_out(game, line, QStringLiteral("game"), &m_left_out) ||
            !roms.settle(&game, line, false, &m_left_out))
            return true;
        dat->games.push_back(std::move(game));
        return true;
    }

    // A rom or disk block whose '(' was on `line`, read to its ')'; a field that does not read
    // leaves the ROM out (said) and the block is read on. False when the text is damaged.
    bool read_rom(DatGame* game, bool disk, qint64 line, GameRoms* roms) {
        const char* block = disk ? "disk" : "rom";
        DatRom rom;
        rom.disk = disk;
        QString wrong; // the first field that does not read, with its line
        qint64 wrong_line = line;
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
            // A disk has neither: what a DAT writes there is passed over, as read_game drops it.
            case Key::Size:
                if (!disk) failure = read_size(v.text, &rom.size);
                break;
            case Key::Crc:
                if (!disk) failure = read_crc(v.text, &rom.crc);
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
            if (!failure.isEmpty() && wrong.isEmpty()) {
                wrong = failure;
                wrong_line = v.line;
            }
            return Step::Next;
        });
        if (!read) return false;
        roms->listed(disk);
        if (wrong.isEmpty() && holds_nul(rom.name)) wrong = nul_in_name(block, rom.name);
        if (!wrong.isEmpty()) {
            m_left_out.add(wrong_line, wrong);
            return true;
        }
        if (disk) {
            rom.size = -1;
            rom.crc.reset();
        }
        if (rom.name.isEmpty())
            roms->nameless(game, std::move(rom), line);
        else
            game->roms.push_back(std::move(rom));
        return true;
    }

    Tokens m_tokens;
    Result m_failure;
    LeftOut m_left_out;
};

// ---------------------------------------------------------------------------------------------
// Hash lists: what checksum tools write about a folder of files, read as a DAT where each file
// listed is a game of one ROM. SFV (`name CRC32`), md5sum / sha1sum output (`HASH  name`,
// `HASH *name`, `\HASH  escaped name`, and the `--tag` form `MD5 (name) = HASH`) and SMDB
// (tab-separated `sha256 path sha1 md5 crc32 [size]`, as flash-cart packs ship them).
//
// Read line by line, each line at most kLongestHashLine bytes, so that a binary file taken for
// one costs a single bounded read. Its first lines decide whether it is a hash list at all: when
// most of them are no line of any form, it is none (kNotAnArchive). Once it is one, a line that
// does not read is left out, said at its line, unless the lines that do not read come to
// outnumber those that do, or one is longer than any list's: then the list is damaged (a file
// that turns into something else past its first lines), reported at its first bad line.

// A path is at most 4096 bytes on any system here; with its checksums and escapes, this is
// far beyond any real line.
constexpr qint64 kLongestHashLine = 16 * 1024;
// The lines that decide whether the file is a hash list.
constexpr int kJudgedLines = 16;
// A list this long is no collection's: it would only take memory.
constexpr qsizetype kMostListedFiles = 8'000'000;

// The forms a line may take. A file keeps the form of its first line that reads.
enum class HashForm { Smdb, Tag, Sum, Sfv };

// What the file's extension allows: ".sfv", ".md5", ".sha1" and ".smdb" say which form (and
// which checksum) the lines hold, which the content alone cannot always tell (a line of 32 hex
// digits, two spaces and 8 hex digits reads as md5sum and as SFV).
struct HashListHint {
    bool named = false; // the extension names one form
    bool smdb = true, tag = true, sum = true, sfv = true;
    int digits = 0; // the hash's hex digits in sum and tag lines: 32, 40, or 0 for either
};

HashListHint hash_list_hint(const QString& file) {
    const QString name = file_part(file);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    HashListHint hint;
    if (ext == u"sfv") {
        hint = {true, false, false, false, true, 0};
    } else if (ext == u"md5") {
        hint = {true, false, true, true, false, 32};
    } else if (ext == u"sha1") {
        hint = {true, false, true, true, false, 40};
    } else if (ext == u"smdb") {
        hint = {true, true, false, false, false, 0};
    }
    return hint;
}

bool all_hex(QByteArrayView v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return hex_value(unit(c)) >= 0; });
}

// One file of the list, as its line gives it.
struct Listed {
    QByteArray path;
    bool escaped = false; // a '\' in `path` is one the name holds, never a folder separator
    std::int64_t size = -1;
    std::optional<std::uint32_t> crc;
    QByteArray md5, sha1;
};

// md5sum and sha1sum write a name holding a backslash or a line break escaped, and mark its
// line with a leading '\'.
QString unescape_name(QByteArrayView escaped, QByteArray* name) {
    name->clear();
    name->reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            *name += escaped[i];
            continue;
        }
        const char next = i + 1 < escaped.size() ? escaped[i + 1] : '\0';
        if (next == '\\')
            *name += '\\';
        else if (next == 'n')
            *name += '\n';
        else if (next == 'r')
            *name += '\r';
        else
            return QStringLiteral("the escaped name holds a '\\' that escapes nothing known");
        ++i;
    }
    return {};
}

// The md5 or sha1 digest `hex` into `listed`, as `digits` allows (0: either).
QString read_listed_digest(QByteArrayView hex, int digits, Listed* listed) {
    if ((hex.size() != 32 && hex.size() != 40) || (digits != 0 && hex.size() != digits))
        return QStringLiteral("checksum %1 is not %2 hexadecimal digits")
            .arg(shown(hex),
                 digits != 0 ? QString::number(digits) : QStringLiteral("32 (MD5) or 40 (SHA-1)"));
    return hex.size() == 32 ? read_digest(hex, "md5", 16, &listed->md5)
                            : read_digest(hex, "sha1", 20, &listed->sha1);
}

QString read_smdb(QByteArrayView line, Listed* listed) {
    const QList<QByteArrayView> fields = [&] {
        QList<QByteArrayView> out;
        for (qsizetype from = 0;;) {
            const qsizetype tab = line.indexOf('\t', from);
            out << line.sliced(from, (tab < 0 ? line.size() : tab) - from);
            if (tab < 0) return out;
            from = tab + 1;
        }
    }();
    if (fields.size() != 5 && fields.size() != 6)
        return QStringLiteral("%1 tab-separated fields, where an SMDB line has sha256, path, "
                              "sha1, md5, crc32 and perhaps a size")
            .arg(fields.size());
    if (fields[0].size() != 64 || !all_hex(fields[0]))
        return QStringLiteral("sha256 %1 is not 64 hexadecimal digits").arg(shown(fields[0]));
    if (fields[1].isEmpty()) return QStringLiteral("a line without a path");
    listed->path = fields[1].toByteArray();
    if (fields[4].size() != 8) // read_crc takes fewer digits, which no SMDB writes
        return QStringLiteral("crc %1 is not 8 hexadecimal digits").arg(shown(fields[4]));
    QString failure = read_digest(fields[2], "sha1", 20, &listed->sha1);
    if (failure.isEmpty()) failure = read_digest(fields[3], "md5", 16, &listed->md5);
    if (failure.isEmpty()) failure = read_crc(fields[4], &listed->crc);
    if (failure.isEmpty() && fields.size() == 6) failure = read_size(fields[5], &listed->size);
    if (failure.isEmpty() && (listed->sha1.isEmpty() || listed->md5.isEmpty()))
        failure = QStringLiteral("a checksum field left blank");
    return failure;
}

// `MD5 (name) = HASH` or `SHA1 (name) = HASH`, '\' first when the name is escaped.
QString read_tag(QByteArrayView line, int digits, Listed* listed) {
    const bool escaped = line.startsWith('\\');
    if (escaped) line = line.sliced(1);
    const qsizetype open = line.indexOf(" (");
    const QByteArrayView algorithm = open < 0 ? QByteArrayView() : line.first(open);
    if (algorithm != "MD5" && algorithm != "SHA1")
        return QStringLiteral("no MD5 (name) = HASH or SHA1 (name) = HASH");
    // The name may hold ") = " itself: the hash follows the last one.
    const qsizetype close = line.lastIndexOf(") = ");
    if (close < open + 2) return QStringLiteral("no ') = ' after the name");
    const QByteArrayView name = line.sliced(open + 2, close - open - 2);
    const QByteArrayView hex = line.sliced(close + 4);
    const int wanted = algorithm == "MD5" ? 32 : 40;
    if (digits != 0 && digits != wanted)
        return QStringLiteral("an %1 line in a list of %2")
            .arg(QString::fromLatin1(algorithm),
                 digits == 32 ? QStringLiteral("MD5s") : QStringLiteral("SHA-1s"));
    if (hex.size() != wanted)
        return QStringLiteral("%1 %2 is not %3 hexadecimal digits")
            .arg(QString::fromLatin1(algorithm), shown(hex), QString::number(wanted));
    if (QString failure = read_listed_digest(hex, wanted, listed); !failure.isEmpty())
        return failure;
    listed->escaped = escaped;
    if (escaped) return unescape_name(name, &listed->path);
    listed->path = name.toByteArray();
    return {};
}

// `HASH  name` or `HASH *name` (binary mode), '\' first when the name is escaped.
QString read_sum(QByteArrayView line, int digits, Listed* listed) {
    const bool escaped = line.startsWith('\\');
    if (escaped) line = line.sliced(1);
    qsizetype end = 0;
    while (end < line.size() && hex_value(unit(line[end])) >= 0)
        ++end;
    if (end == 0 || end + 2 > line.size() || line[end] != ' ' ||
        (line[end + 1] != ' ' && line[end + 1] != '*'))
        return QStringLiteral("no HASH  name or HASH *name");
    if (QString failure = read_listed_digest(line.first(end), digits, listed);
        !failure.isEmpty())
        return failure;
    const QByteArrayView name = line.sliced(end + 2);
    listed->escaped = escaped;
    if (escaped) return unescape_name(name, &listed->path);
    listed->path = name.toByteArray();
    return {};
}

// `name CRC32`: the name may hold spaces, the CRC is the last word.
QString read_sfv(QByteArrayView line, Listed* listed) {
    const qsizetype space = std::max(line.lastIndexOf(' '), line.lastIndexOf('\t'));
    if (space < 0) return QStringLiteral("no CRC-32 after the name, as SFV lines have");
    const QByteArrayView crc = line.sliced(space + 1);
    if (crc.size() != 8)
        return QStringLiteral("crc %1 is not 8 hexadecimal digits").arg(shown(crc));
    if (QString failure = read_crc(crc, &listed->crc); !failure.isEmpty()) return failure;
    listed->path = line.first(space).trimmed().toByteArray();
    return {};
}

QString read_in_form(HashForm form, QByteArrayView line, int digits, Listed* listed) {
    switch (form) {
    case HashForm::Smdb:
        return read_smdb(line, listed);
    case HashForm::Tag:
        return read_tag(line, digits, listed);
    case HashForm::Sum:
        return read_sum(line, digits, listed);
    case HashForm::Sfv:
        break;
    }
    return read_sfv(line, listed);
}

class HashList {
public:
    HashList(QFile* in, const HashListHint& hint)
        : m_in(in)
        , m_hint(hint) {}

    Result read(Dat* dat) {
        // Room for the longest line, its line break (CR LF) and the byte that tells it was cut.
        QByteArray line(kLongestHashLine + 3, Qt::Uninitialized);
        qint64 number = 0, good = 0, bad_lines = 0;
        int judged = 0;
        bool listed = false; // the first lines made it a hash list
        std::optional<std::pair<qint64, QString>> first_bad;
        // The lines that did not read before the verdict, said once it is a list.
        std::vector<std::pair<qint64, QString>> pending;
        const auto bad = [&](const QString& why) {
            ++bad_lines;
            if (!first_bad) first_bad = {number, why};
            if (listed)
                m_left_out.add(number, why);
            else
                pending.push_back({number, why});
        };
        // Whether the lines so far make a hash list.
        const auto verdict = [&]() -> Result {
            if (good == 0 || good * 2 <= judged)
                return not_a_dat(first_bad ? first_bad->first : 1,
                                 QStringLiteral("most of its lines are no SFV, md5sum, sha1sum "
                                                "or SMDB line"));
            listed = true;
            for (const auto& [n, why] : pending)
                m_left_out.add(n, why);
            pending.clear();
            return {};
        };
        const auto damaged = [&] {
            return malformed(first_bad->first,
                             first_bad->second +
                                 QStringLiteral("; more of its lines do not read than do"));
        };
        for (;;) {
            const qint64 n = m_in->readLine(line.data(), line.size());
            if (n < 0) {
                if (m_in->atEnd() && m_in->error() == QFileDevice::NoError) break;
                return read_failure(*m_in);
            }
            if (n == 0) break;
            ++number;
            QByteArrayView text(line.constData(), n);
            const bool cut = !text.endsWith('\n') && !m_in->atEnd();
            while (!text.isEmpty() && (text.back() == '\n' || text.back() == '\r'))
                text.chop(1);
            if (cut || text.size() > kLongestHashLine) {
                // Nothing more is read: a file of endless lines is refused at its first.
                const QString why = QStringLiteral("a line longer than %1 bytes")
                                        .arg(QString::number(kLongestHashLine));
                if (!listed) {
                    ++judged;
                    bad(why);
                    if (Result r = verdict(); !r.ok()) return r;
                }
                return malformed(number, why);
            }
            if (number == 1 && text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
            if (comment(text)) continue;
            if (!listed) ++judged;
            const QString failure = take(text);
            if (failure.isEmpty())
                ++good;
            else
                bad(failure);
            if (!listed && judged == kJudgedLines)
                if (Result r = verdict(); !r.ok()) return r;
            if (listed && bad_lines > good) return damaged();
            if (m_files > kMostListedFiles)
                return malformed(number, QStringLiteral("more than %1 files listed")
                                             .arg(QString::number(kMostListedFiles)));
        }
        if (!listed)
            if (Result r = verdict(); !r.ok()) return r;
        if (bad_lines > good) return damaged();
        dat->games = std::move(m_games);
        dat->warnings = m_left_out.lines();
        return {};
    }

private:
    // Blank lines and comments: ';' as SFV writes them, '#' as some sum lists carry (not in
    // an SFV, whose names may begin with it).
    bool comment(QByteArrayView text) const {
        const QByteArrayView t = text.trimmed();
        if (t.isEmpty() || t.startsWith(';')) return true;
        const bool sfv = m_form ? *m_form == HashForm::Sfv : m_hint.named && m_hint.sfv;
        return t.startsWith('#') && !sfv;
    }

    // Reads one line into the games; the words of its failure.
    QString take(QByteArrayView text) {
        Listed listed;
        QString failure;
        if (m_form) {
            failure = read_in_form(*m_form, text, m_hint.digits, &listed);
        } else {
            const std::pair<HashForm, bool> forms[] = {{HashForm::Smdb, m_hint.smdb},
                                                       {HashForm::Tag, m_hint.tag},
                                                       {HashForm::Sum, m_hint.sum},
                                                       {HashForm::Sfv, m_hint.sfv}};
            for (const auto& [form, allowed] : forms) {
                if (!allowed) continue;
                listed = Listed();
                if (read_in_form(form, text, m_hint.digits, &listed).isEmpty()) {
                    m_form = form;
                    break;
                }
            }
            if (!m_form)
                failure = QStringLiteral("neither an SFV, md5sum, sha1sum nor SMDB line: %1")
                              .arg(shown(text));
        }
        if (failure.isEmpty()) failure = add(listed);
        return failure;
    }

    // The file's path is its game: the path without the file's extension names the game (its
    // folders kept), the file's name its one ROM. Files whose paths differ only in extension
    // are one game of several ROMs, as they would be one set in any DAT.
    QString add(Listed& listed) {
        // An escaped name is read as written: its '\' is a character of the name.
        QString path = listed.escaped ? text_of(QByteArrayView(listed.path))
                                      : rom_name(QByteArrayView(listed.path));
        if (holds_nul(path)) return nul_in_name("file", path);
        // What `md5sum ./x` and `md5sum /abs/x` write: the file is x.
        while (path.startsWith(u'/') || path.startsWith(u"./"))
            path.remove(0, path.startsWith(u'/') ? 1 : 2);
        if (path.isEmpty()) return QStringLiteral("a line without a file name");
        if (path.endsWith(u'/')) return QStringLiteral("%1 names a folder, not a file")
                                      .arg(shown(QStringView(path)));
        const qsizetype slash = path.lastIndexOf(u'/');
        const qsizetype dot = path.lastIndexOf(u'.');
        DatRom rom;
        rom.name = path.mid(slash + 1);
        rom.size = listed.size;
        rom.crc = listed.crc;
        rom.md5 = std::move(listed.md5);
        rom.sha1 = std::move(listed.sha1);
        // ".bashrc" has no extension: its dot begins the name.
        const QString game = dot > slash + 1 ? path.left(dot) : path;
        auto it = m_game_of.constFind(game);
        if (it == m_game_of.constEnd()) {
            it = m_game_of.insert(game, m_games.size());
            DatGame g;
            g.name = game;
            m_games.push_back(std::move(g));
        }
        m_games[*it].roms.push_back(std::move(rom));
        ++m_files;
        return {};
    }

    QFile* m_in;
    HashListHint m_hint;
    std::optional<HashForm> m_form;
    std::vector<DatGame> m_games;
    QHash<QString, std::size_t> m_game_of;
    qsizetype m_files = 0;
    LeftOut m_left_out;
};

Result read_hash_list(QFile* in, const HashListHint& hint, Dat* dat) {
    Dat read;
    const Result r = HashList(in, hint).read(&read);
    if (in->error() != QFileDevice::NoError) return read_failure(*in);
    if (r.ok()) *dat = std::move(read);
    return r;
}

// ---------------------------------------------------------------------------------------------
// Files

// Reads the DAT in the open file `in`, named `name`, into `dat`; failures and warnings say
// "line <n>: …" (the caller adds the file). A hash list is named after its file, whole: the
// lists "list.sfv" and "list.md5" beside each other are two DATs, in two folders of a rebuild.
Result read_device(QFile* in, const QString& name, Dat* dat) {
    const auto hash_list = [&](const HashListHint& hint) {
        const Result r = read_hash_list(in, hint, dat);
        if (r.ok()) dat->name = file_part(name);
        return r;
    };
    // A file named as a hash list is read as one first: its lines could begin with a DAT's
    // keyword ("game 0123abcd" in an SFV).
    const HashListHint hint = hash_list_hint(name);
    if (hint.named) {
        const Result r = hash_list(hint);
        if (r.code != kNotAnArchive) return r;
        if (!in->seek(0)) return read_failure(*in);
        if (const Result as_dat = read_device(in, QString(), dat); as_dat.code != kNotAnArchive)
            return as_dat;
        return r;
    }
    // An XML DAT in UTF-16 begins with its byte order mark, never with a word of text.
    const QByteArray start = in->peek(2);
    bool xml = start == "\xFF\xFE" || start == "\xFE\xFF";
    if (!xml) {
        const Result r = TextDat(in).read(dat, &xml);
        if (r.code == kNotAnArchive && !name.isNull()) {
            // Not a DAT by its first word: perhaps a hash list, whose first word is a checksum
            // or a name. When it is none either, what the DAT reader saw says why.
            if (!in->seek(0)) return read_failure(*in);
            const Result list = hash_list(hint);
            return list.code == kNotAnArchive ? r : list;
        }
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
    if (const Result r = read_device(&in, shown, dat); !r.ok()) return r.about(shown);
    for (QString& w : dat->warnings)
        w = shown + QStringLiteral(": ") + w;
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

// ---------------------------------------------------------------------------------------------
// DATs by the hundred: folders walked, packs of many DATs in one ZIP archive

// Where the DATs of a run go as they are found, with what was not taken.
struct Gathering {
    DatsRead* read;
    bool keep_going; // an unreadable DAT is listed and passed over, rather than ending the run
    Result first;    // the first failure

    // False when the run ends here.
    bool failed(const Result& r) {
        if (first.ok()) first = r;
        read->failures << r.why;
        return keep_going;
    }
};

// A folder of a path within a folder, '/'-separated, without "." or ".." steps (an entry's name
// comes from whoever made the archive).
QString clean_folder(const QString& path) {
    QStringList kept;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        if (part != u"." && part != u"..") kept << part;
    return kept.join(u'/');
}

QString joined_folder(const QString& a, const QString& b) {
    return a.isEmpty() ? b : b.isEmpty() ? a : a + u'/' + b;
}

// A binary entry (an image, a ROM) tells itself by a NUL byte among its first bytes; a DAT is
// text (or UTF-16 XML, which begins with its byte order mark).
bool binary_start(QByteArrayView head) {
    if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) return false;
    return head.contains('\0');
}

// Every entry of a ZIP archive holding several files, each read as a DAT file of its own
// (named "<archive>/<entry>" in messages) into `g`; entries that are no DAT are passed over.
// Each is unpacked into a private folder and read there before the next one comes, so the
// folder never holds more than one; what each unpacks to is counted as it comes, bounded as a
// zipped DAT is. False when the run ends here.
bool read_zipped_dats(const QString& archive, const QString& folder, Gathering* g) {
    const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
    QTemporaryDir work(temp_template(QDir::tempPath(), QString(), QStringLiteral("dat")));
    if (!work.isValid())
        return g->failed(Result::failure(kPathFileAccessError,
                                         archive +
                                             QStringLiteral(": no temporary folder to extract "
                                                            "it into: ") +
                                             work.errorString()));
    const QString unpacked = work.filePath(QStringLiteral("dat"));
    constexpr qsizetype kHead = 512;
    QFile out(unpacked);
    QString entry;
    QByteArray head;
    std::int64_t written = 0, limit = 0;
    bool over = false, binary = false, go_on = true;
    int taken = 0;
    std::atomic<bool> stop{false};
    EntrySink sink;
    sink.wants = [&](const ArchiveEntry& e) {
        if (e.folder || e.link || !go_on) return false;
        entry = e.name;
        head.clear();
        written = 0;
        over = binary = false;
        limit = zipped_dat_limit(std::max<std::int64_t>(e.packed, 0));
        out.setFileName(unpacked);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            go_on = g->failed(Result::failure(kPathFileAccessError,
                                              archive + QStringLiteral(": cannot unpack ") +
                                                  quoted_entry(entry) + QStringLiteral(": ") +
                                                  out.errorString()));
            stop = !go_on;
            return false;
        }
        return true;
    };
    sink.data = [&](const char* data, std::size_t size) {
        if (over || binary || !out.isOpen()) return;
        if (head.size() < kHead) {
            head.append(data, qsizetype(std::min<std::size_t>(size, std::size_t(kHead))));
            binary = binary_start(head);
            if (binary) return;
        }
        written += std::int64_t(size);
        if (written > limit)
            over = true;
        else if (out.write(data, qint64(size)) != qint64(size))
            over = true; // said at the entry's end, as the file's error
    };
    sink.done = [&](const Result& r) {
        bool write_failed = !binary && written <= limit &&
                            (!out.flush() || out.error() != QFileDevice::NoError);
        out.close();
        if (!binary && written <= limit && out.error() != QFileDevice::NoError)
            write_failed = true;
        const QString write_error = out.errorString();
        const QString shown_name = archive + u'/' + entry;
        if (!go_on) return;
        if (!r.ok()) {
            go_on = g->failed(r.about(shown_name));
        } else if (binary) {
            g->read->passed_over << shown_name;
        } else if (written > limit) {
            go_on = g->failed(Result::failure(
                kDataDamaged, shown_name +
                                  QStringLiteral(": it would unpack to more than ") +
                                  QString::number(limit) +
                                  QStringLiteral(" bytes (200 times its packed size, 64 MiB at "
                                                 "least, 4 GiB at most); refused")));
        } else if (write_failed || over) {
            go_on = g->failed(Result::failure(kPathFileAccessError,
                                              shown_name + QStringLiteral(": cannot unpack it: ") +
                                                  write_error));
        } else {
            Dat dat;
            ++g_dat_files_read;
            const Result read = read_file(unpacked, shown_name, &dat);
            if (read.code == kNotAnArchive) {
                g->read->passed_over << shown_name;
            } else if (!read.ok()) {
                go_on = g->failed(read);
            } else {
                dat.path = archive;
                if (dat.name.isEmpty()) dat.name = base_name(entry);
                dat.folder = joined_folder(folder, clean_folder(folder_part(entry)));
                g->read->dats.push_back(std::move(dat));
                ++taken;
            }
        }
        stop = !go_on;
    };
    ArchiveEvents events;
    events.cancel = CancelToken(stop);
    const Result r = backend->read_entries(archive, {}, sink, events);
    if (!go_on) return false;
    if (!r.ok() && r.code != kStopped) return g->failed(r.about(archive));
    return true;
}

// One file: a DAT, a hash list, a ZIP archive of one DAT or of many. `folder` is where it was
// found below a folder named, `named` whether it was named itself (a file that is no DAT is then
// a failure, where one found in a folder is passed over). False when the run ends here.
bool gather_file(const QString& path, const QString& folder, bool named, Gathering* g) {
    // A file named is the user's DAT whatever it holds; one found is a DAT once it is taken for
    // one (read, or failing as one).
    if (named) g->read->files << path;
    if (archive_kind(path) == ArchiveKind::Zip) {
        // A pack of many is read entry by entry; one of a single file as read_dat reads it.
        const std::unique_ptr<ArchiveBackend> backend = backend_for(ArchiveKind::Zip, {});
        int files = 0;
        const Result listed = backend->list(path, {}, [&](const ArchiveEntry& e) {
            if (!e.folder) ++files;
            return true;
        });
        if (listed.ok() && files > 1) {
            const qsizetype dats = g->read->dats.size(), failures = g->read->failures.size();
            const qsizetype passed = g->read->passed_over.size();
            const bool go_on = read_zipped_dats(path, folder, g);
            const bool taken =
                g->read->dats.size() != std::size_t(dats) || g->read->failures.size() != failures;
            if (taken && !named) g->read->files << path;
            if (!go_on) return false;
            // Not one DAT in it, nor one that failed: an archive of something else.
            if (!taken) {
                g->read->passed_over.resize(passed);
                const Result none = Result::failure(
                    kNotAnArchive, path + QStringLiteral(": not a zipped DAT file: none of its "
                                                         "%1 files is a DAT")
                                              .arg(files));
                if (named) return g->failed(none);
                g->read->passed_over << path;
            }
            return true;
        }
    }
    Dat dat;
    const Result r = read_dat(path, &dat);
    if (r.code == kNotAnArchive && !named) {
        g->read->passed_over << path;
        return true;
    }
    if (!named) g->read->files << path;
    if (!r.ok()) return g->failed(r);
    dat.folder = folder;
    g->read->dats.push_back(std::move(dat));
    return true;
}

// Every file below `root` (its folder `relative` below the folder named), in the order of
// their names as text (the same on every system and locale), folders walked as they come;
// links are not followed but passed over, as are FIFOs and devices. False when the run ends.
bool gather_folder(const QString& root, const QString& relative, Gathering* g) {
    const QString here = relative.isEmpty() ? root : root + u'/' + relative;
    QDir dir(here);
    if (!dir.isReadable())
        return g->failed(Result::failure(kPathFileAccessError,
                                         here + QStringLiteral(": the folder cannot be read")));
    QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName() < b.fileName();
    });
    for (const QFileInfo& entry : std::as_const(entries)) {
        const QString inside = relative.isEmpty() ? entry.fileName()
                                                  : relative + u'/' + entry.fileName();
        if (entry.isSymLink()) {
            g->read->passed_over << entry.filePath();
        } else if (entry.isDir()) {
            if (!gather_folder(root, inside, g)) return false;
        } else if (entry.isFile()) {
            if (!gather_file(entry.filePath(), relative, false, g)) return false;
        } else {
            g->read->passed_over << entry.filePath();
        }
    }
    return true;
}

} // namespace

bool same_rom_data(const DatRom& a, const DatRom& b) {
    if (a.disk != b.disk) return false;
    if (a.size >= 0 && b.size >= 0 && a.size != b.size) return false;
    bool compared = false;
    const auto differ = [&](bool both, bool equal) {
        compared = compared || both;
        return both && !equal;
    };
    if (differ(a.crc && b.crc, a.crc == b.crc) ||
        differ(!a.sha1.isEmpty() && !b.sha1.isEmpty(), a.sha1 == b.sha1) ||
        differ(!a.md5.isEmpty() && !b.md5.isEmpty(), a.md5 == b.md5))
        return false;
    return compared;
}

int dat_files_read() {
    return g_dat_files_read.load();
}

Result read_dats(const QStringList& paths, std::vector<Dat>* dats) {
    DatsRead read;
    const Result r = read_dats(paths, &read, false);
    *dats = r.ok() ? std::move(read.dats) : std::vector<Dat>();
    return r;
}

Result read_dats(const QStringList& paths, DatsRead* read, bool skip_unreadable) {
    *read = DatsRead();
    Gathering g{read, skip_unreadable, {}};
    for (const QString& path : paths) {
        const qsizetype before = read->dats.size(), failures_before = read->failures.size();
        const QFileInfo info(path);
        const bool go_on = info.isDir() ? gather_folder(path, QString(), &g)
                                        : gather_file(path, QString(), true, &g);
        if (!go_on) {
            read->dats.clear();
            return g.first;
        }
        if (info.isDir() && read->dats.size() == std::size_t(before) &&
            read->failures.size() == failures_before &&
            !g.failed(Result::failure(kNotAnArchive,
                                      path + QStringLiteral(": no DAT file in this folder")))) {
            read->dats.clear();
            return g.first;
        }
    }
    if (read->dats.empty()) return g.first;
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
