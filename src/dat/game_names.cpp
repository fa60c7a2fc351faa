/*
 * Splits a game's name into its title and what its tags say. `name_tags` walks the name one
 * character at a time: text outside brackets goes to the title, and each bracketed tag is handled
 * when its closing bracket is found. A square-bracket tag can only set the verified or bad flag. A
 * parenthesized tag is tried as regions, then languages, a revision, unlicensed, a re-release, and
 * finally a pre-release kind, and the first that fits claims it. The region table serves both
 * `region_named` and the languages guessed for a name that has no language tag.
 */
#include "dat/game_names.h"

#include <QRegularExpression>

#include <array>

namespace vt {

namespace {

struct Region {
    const char* name;     // as names write it
    const char* short_;   // as users often write it
    const char* language; // the language a release there is in, most likely
};

// The order matters, because region_of returns the first entry whose full or short name matches.
constexpr std::array kRegions = {
    Region{"USA", "US", "En"},          Region{"Europe", "EUR", "En"},
    Region{"World", "WOR", "En"},       Region{"Japan", "JPN", "Ja"},
    Region{"Australia", "AUS", "En"},   Region{"UK", "GBR", "En"},
    Region{"Canada", "CAN", "En"},      Region{"Germany", "GER", "De"},
    Region{"France", "FRA", "Fr"},      Region{"Spain", "SPA", "Es"},
    Region{"Italy", "ITA", "It"},       Region{"Netherlands", "HOL", "Nl"},
    Region{"Sweden", "SWE", "Sv"},      Region{"Brazil", "BRA", "Pt"},
    Region{"Portugal", "POR", "Pt"},    Region{"China", "CHN", "Zh"},
    Region{"Taiwan", "TWN", "Zh"},      Region{"Hong Kong", "HK", "Zh"},
    Region{"Korea", "KOR", "Ko"},       Region{"Russia", "RUS", "Ru"},
    Region{"Denmark", "DEN", "Da"},     Region{"Norway", "NOR", "No"},
    Region{"Finland", "FIN", "Fi"},     Region{"Poland", "POL", "Pl"},
    Region{"Greece", "GRE", "El"},      Region{"Mexico", "MEX", "Es"},
    Region{"Argentina", "ARG", "Es"},   Region{"Scandinavia", "SCA", "Sv"},
    Region{"Asia", "ASI", "En"},        Region{"Latin America", "LAT", "Es"},
    Region{"India", "IND", "En"},       Region{"New Zealand", "NZ", "En"},
    Region{"Belgium", "BEL", "Fr"},     Region{"Switzerland", "SWI", "De"},
    Region{"Austria", "AUT", "De"},     Region{"Israel", "ISR", "He"},
    Region{"South Africa", "RSA", "En"}, Region{"Turkey", "TUR", "Tr"},
    Region{"Croatia", "HRV", "Hr"},     Region{"Czech", "CZE", "Cs"},
    Region{"Hungary", "HUN", "Hu"},     Region{"Ireland", "IRL", "En"},
    Region{"Singapore", "SGP", "En"},   Region{"Thailand", "THA", "Th"},
    Region{"UAE", "ARE", "Ar"},
};

// A linear scan that ignores case and accepts either spelling, so "eur" and "EUROPE" both give the
// Europe entry; nullptr when nothing matches, including for an empty string.
const Region* region_of(QStringView text) {
    for (const Region& r : kRegions)
        if (text.compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0 ||
            text.compare(QLatin1String(r.short_), Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

// The match is case-sensitive: "En" and "Pt-BR" pass, while "en", "EN" and "Eng" fail.
bool language_code(QStringView text) {
    // "En", "Fr", "Zh-Hant", "Pt-BR"
    static const QRegularExpression code(QStringLiteral("^[A-Z][a-z](-[A-Za-z]{2,4})?$"));
    return code.match(text.toString()).hasMatch();
}

constexpr std::array kPrerelease = {"Beta",    "Proto",       "Prototype", "Demo",
                                    "Sample",  "Program",     "Debug",     "Pirate",
                                    "Aftermarket", "Kiosk",   "Preview",   "Promo"};

// The endings of the tags that name a re-release within a compilation or a service:
// "(Contra Anniversary Collection)", "(Wii U Virtual Console)", "(Switch Online)".
constexpr std::array kRereleases = {"Collection", "Virtual Console", "Switch Online"};

// Any one item of a comma-separated tag is enough, so "(Mega Man X Legacy Collection)" counts,
// matched on its ending regardless of case.
bool rerelease_tag(QStringView tag) {
    for (const QStringView item : tag.split(u','))
        for (const char* ending : kRereleases)
            if (item.trimmed().endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return true;
    return false;
}

// A tag's words, split at commas, trimmed.
QStringList items_of(QStringView tag) {
    QStringList out;
    for (const QStringView part : tag.split(u','))
        out << part.trimmed().toString();
    return out;
}

// "Rev 1" → {1}, "Rev A" → {1}, "Rev 1.02" → {1, 2}, "v1.1a" → {1, 1, 1}.
std::optional<std::vector<int>> revision_of(QStringView tag) {
    static const QRegularExpression rev(
        QStringLiteral("^(?:Rev\\s*([0-9A-Za-z.]+)|v\\s*([0-9][0-9A-Za-z.]*))$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = rev.match(tag.toString());
    if (!m.hasMatch()) return std::nullopt;
    const QString text = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    std::vector<int> parts;
    int number = -1;
    // Digits build a number; any other character ends it. For "Rev 1.02", "1" is pushed at the
    // '.', then "02" becomes 2 and is pushed at the end, giving {1, 2}.
    for (const QChar c : text) {
        if (c.isDigit()) {
            number = (number < 0 ? 0 : number) * 10 + c.digitValue();
            // A run of digits longer than this cap makes the whole tag no revision, rather than
            // letting the int overflow.
            if (number > 1000000) return std::nullopt;
            continue;
        }
        if (number >= 0) parts.push_back(number);
        number = -1;
        // A letter counts by its place in the alphabet (A is 1, b is 2); other characters such as
        // '.' only end a number.
        if (c.isLetter()) parts.push_back(c.toUpper().unicode() - u'A' + 1);
    }
    if (number >= 0) parts.push_back(number);
    if (parts.empty()) return std::nullopt;
    return parts;
}

} // namespace

std::optional<QString> region_named(const QString& text) {
    const Region* r = region_of(QStringView(text).trimmed());
    return r ? std::optional(QString::fromLatin1(r->name)) : std::nullopt;
}

// Any two letters are accepted, known code or not: "eN" becomes "En", and "Eng" is nullopt.
std::optional<QString> language_named(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() != 2 || !t[0].isLetter() || !t[1].isLetter()) return std::nullopt;
    return t.left(1).toUpper() + t.mid(1).toLower();
}

NameTags name_tags(const QString& name) {
    NameTags tags;
    QString title;
    title.reserve(name.size());
    // Tags in order; a bracket inside another is taken as part of it.
    for (qsizetype i = 0; i < name.size();) {
        const QChar open = name[i];
        if (open != u'(' && open != u'[') {
            title += open;
            ++i;
            continue;
        }
        const QChar close = open == u'(' ? u')' : u']';
        // The first closing bracket of the same kind ends the tag, so a bracket of the other kind
        // inside it stays part of the tag's text.
        const qsizetype end = name.indexOf(close, i + 1);
        if (end < 0) { // an unclosed bracket is part of the title
            title += name.mid(i);
            break;
        }
        const QStringView tag = QStringView(name).mid(i + 1, end - i - 1).trimmed();
        i = end + 1;
        // Square tags never reach the title; unless a tag is "!" or "b" followed by digits, it is
        // simply dropped.
        if (open == u'[') {
            if (tag == u"!") tags.verified = true;
            static const QRegularExpression bad(QStringLiteral("^b\\d*$"));
            if (bad.match(tag.toString()).hasMatch()) tags.bad = true;
            continue;
        }
        const QStringList items = items_of(tag);
        // Names write regions in full ("USA", "Europe"), never as users abbreviate them.
        if (std::all_of(items.begin(), items.end(), [](const QString& s) {
                const Region* r = region_of(s);
                return r && s == QLatin1String(r->name);
            })) {
            tags.regions << items;
            continue;
        }
        if (std::all_of(items.begin(), items.end(),
                        [](const QString& s) { return language_code(s); })) {
            // Only the two-letter base is kept: "Pt-BR" becomes "Pt".
            for (const QString& s : items)
                tags.languages << s.left(2);
            continue;
        }
        if (auto rev = revision_of(tag)) {
            // Vectors compare part by part, so the highest revision wins: {1, 2} beats {1}, and
            // any revision beats the empty one.
            if (*rev > tags.revision) tags.revision = *rev;
            continue;
        }
        if (tag.compare(u"Unl", Qt::CaseInsensitive) == 0 ||
            tag.compare(u"Unlicensed", Qt::CaseInsensitive) == 0) {
            tags.unlicensed = true;
            continue;
        }
        if (rerelease_tag(tag)) {
            // Only the first re-release tag in the name is kept.
            if (tags.rerelease.isEmpty()) tags.rerelease = tag.toString();
            continue;
        }
        // "(Beta)", "(Beta 2)", "(Proto 1)", "(Demo) (Kiosk)", …
        const QStringView first = tag.split(u' ').front();
        for (const char* kind : kPrerelease)
            if (first.compare(QLatin1String(kind), Qt::CaseInsensitive) == 0 &&
                tags.prerelease.isEmpty())
                tags.prerelease = QString::fromLatin1(kind);
    }
    // Removing the tags leaves gaps of spaces, and this collapses them: "Game (USA) (Rev 1)"
    // becomes "Game".
    tags.title = title.simplified();
    if (tags.languages.isEmpty()) {
        tags.languages_inferred = true;
        for (const QString& region : std::as_const(tags.regions)) {
            // Every stored region passed region_of, so this is never null. The languages are
            // deduplicated: "(USA, Europe)" gives just {"En"}.
            const QString language = QString::fromLatin1(region_of(region)->language);
            if (!tags.languages.contains(language)) tags.languages << language;
        }
    }
    return tags;
}

} // namespace vt
