#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a game's name tells of it, as No-Intro, Redump and TOSEC names write it: the title, then
// tags in parentheses and brackets — regions "(USA, Europe)", languages "(En,Fr,De)", a
// revision "(Rev 1)", "(v1.1)", pre-release and unofficial releases "(Beta)", "(Proto)",
// "(Unl)", … , re-releases in a compilation or a service "(Mega Man X Legacy Collection)",
// "(Virtual Console)" — and GoodTools' "[!]" (verified) and "[b]" (a bad dump).

namespace vt {

struct NameTags {
    QString title;         // the name without any tag: what the games of a family share
    QStringList regions;   // as the name writes them ("USA", "Europe", "World", …)
    QStringList languages; // two-letter codes ("En", "Fr", …): from the name, else its regions'
    bool languages_inferred = false;
    // The kind of pre-release or unofficial release ("Beta", "Proto", "Demo", "Sample",
    // "Program", "Debug", "Pirate", "Aftermarket"), "" for none.
    QString prerelease;
    bool unlicensed = false;
    // The compilation or service the game was re-released in, as the tag names it ("Virtual
    // Console", "Switch Online", "… Collection"); "" for an original release.
    QString rerelease;
    bool verified = false; // "[!]"
    bool bad = false;      // "[b]", "[b1]", …
    // The revision, as numbers to compare part by part ("Rev 2" → {2}, "Rev B" → {2},
    // "v1.1" → {1, 1}); empty for none, the oldest.
    std::vector<int> revision;
};

NameTags name_tags(const QString& name);

// A region as the user may write it ("EUR", "usa", "Europe", "JPN", …) in the name's own words
// ("Europe", "USA", "Japan"); nullopt for one not known.
std::optional<QString> region_named(const QString& text);
// A language code as the user may write it ("en", "EN") in the names' form ("En").
std::optional<QString> language_named(const QString& text);

} // namespace vt
