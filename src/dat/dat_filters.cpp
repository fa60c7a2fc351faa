#include "dat/dat_filters.h"

#include "dat/game_names.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace vt {

const char* merge_mode_name(MergeMode mode) {
    switch (mode) {
    case MergeMode::NonMerged:
        return "nonmerged";
    case MergeMode::Split:
        return "split";
    case MergeMode::Merged:
        return "merged";
    case MergeMode::FullNonMerged:
        break;
    }
    return "fullnonmerged";
}

std::optional<MergeMode> merge_mode_named(const QString& name) {
    for (const MergeMode mode :
         {MergeMode::FullNonMerged, MergeMode::NonMerged, MergeMode::Split, MergeMode::Merged})
        if (name == QLatin1String(merge_mode_name(mode))) return mode;
    return std::nullopt;
}

QString merge_mode_caption(MergeMode mode) {
    switch (mode) {
    case MergeMode::NonMerged:
        return QStringLiteral("Non-merged");
    case MergeMode::Split:
        return QStringLiteral("Split");
    case MergeMode::Merged:
        return QStringLiteral("Merged");
    case MergeMode::FullNonMerged:
        break;
    }
    return QStringLiteral("Full non-merged");
}

MergeMode merge_mode_for(const Dat& dat, const std::optional<MergeMode>& asked) {
    if (asked) return *asked;
    // Beware the header's words: "full" is what the layouts call merged.
    if (dat.forcemerging == u"none") return MergeMode::NonMerged;
    if (dat.forcemerging == u"split") return MergeMode::Split;
    if (dat.forcemerging == u"full") return MergeMode::Merged;
    return MergeMode::FullNonMerged;
}

namespace {

// Whether two ROMs of a DAT are the same data: the same kind, size and every checksum both
// give, at least one compared.
bool same_data(const DatRom& a, const DatRom& b) {
    if (a.disk != b.disk) return false;
    if (a.size >= 0 && b.size >= 0 && a.size != b.size) return false;
    bool compared = false;
    if (a.crc && b.crc) {
        if (*a.crc != *b.crc) return false;
        compared = true;
    }
    if (!a.sha1.isEmpty() && !b.sha1.isEmpty()) {
        if (a.sha1 != b.sha1) return false;
        compared = true;
    }
    if (!a.md5.isEmpty() && !b.md5.isEmpty()) {
        if (a.md5 != b.md5) return false;
        compared = true;
    }
    return compared;
}

// Who holds a game's ROM in the layouts that share: the game itself, its parent, or the BIOS
// (for a parent, any set its shared ROMs come from).
enum class Owner { Own, Parent, Bios };

class Family {
public:
    explicit Family(const Dat& dat) {
        for (const DatGame& game : dat.games)
            if (!m_games.contains(game.name)) m_games.insert(game.name, &game);
    }

    const DatGame* game(const QString& name) const { return m_games.value(name); }

    // The top of a game's clone chain within the DAT (the game itself when it is no clone,
    // or its parent is not listed).
    const DatGame* top_parent(const DatGame& game) const {
        const DatGame* at = &game;
        for (int steps = 0; steps < 16 && !at->cloneof.isEmpty(); ++steps) {
            const DatGame* up = this->game(at->cloneof);
            if (!up || up == at) break;
            at = up;
        }
        return at;
    }

    // Follows a shared ROM through `romof` to the set whose own ROM it is. A ROM whose chain
    // breaks (a set not listed, a name it does not hold) stays the game's own: kept where it
    // is asked for rather than in no set at all.
    Owner owner(const DatGame& game, const DatRom& rom) const {
        if (rom.merge.isEmpty()) return Owner::Own;
        // Every set up the clone chain is a parent (a clone of a clone shares with both).
        QSet<const DatGame*> parents;
        for (const DatGame* up = &game; parents.size() < 16 && !up->cloneof.isEmpty();) {
            const DatGame* next = this->game(up->cloneof);
            if (!next || next == up || parents.contains(next)) break;
            parents.insert(next);
            up = next;
        }
        const DatGame* at = &game;
        QString name = rom.merge;
        for (int steps = 0; steps < 16; ++steps) {
            const QString& next = at->romof.isEmpty() ? at->cloneof : at->romof;
            const DatGame* set = next.isEmpty() ? nullptr : this->game(next);
            if (!set || set == at) return Owner::Own;
            const DatRom* there = nullptr;
            for (const DatRom& r : set->roms)
                if (r.disk == rom.disk && r.name == name) {
                    there = &r;
                    break;
                }
            if (!there) return Owner::Own;
            if (there->merge.isEmpty() || (set->romof.isEmpty() && set->cloneof.isEmpty()))
                return parents.contains(set) ? Owner::Parent : Owner::Bios;
            at = set;
            name = there->merge;
        }
        return Owner::Own;
    }

    // The ROMs of the devices a machine needs, their own devices' too, each device once.
    void add_devices(const DatGame& game, std::vector<DatRom>* roms, QSet<QString>* seen) const {
        for (const QString& name : game.device_refs) {
            if (seen->contains(name)) continue;
            seen->insert(name);
            const DatGame* device = this->game(name);
            if (!device) continue;
            for (const DatRom& rom : device->roms)
                add_unless_held(roms, rom, device->name);
            add_devices(*device, roms, seen);
        }
    }

    // Adds a device's ROM to a set unless the set holds the same data under the same name
    // already; where the name holds other data, the ROM goes into a folder named after the
    // device (a set never names two ROMs alike).
    static void add_unless_held(std::vector<DatRom>* roms, const DatRom& rom,
                                const QString& device) {
        bool clash = false;
        for (const DatRom& r : *roms) {
            if (r.disk != rom.disk || r.name != rom.name) continue;
            if (same_data(r, rom)) return;
            clash = true;
        }
        DatRom copy = rom;
        copy.merge.clear();
        if (clash) copy.name = device + u'/' + rom.name;
        for (const DatRom& r : *roms)
            if (r.disk == copy.disk && r.name == copy.name) return; // the same device's, twice
        roms->push_back(std::move(copy));
    }

private:
    QHash<QString, const DatGame*> m_games;
};

} // namespace

Dat merge_sets(const Dat& dat, MergeMode mode, const QSet<const DatGame*>* keep) {
    const auto kept = [&](const DatGame* game) { return !keep || keep->contains(game); };
    const Family family(dat);
    Dat out;
    out.path = dat.path;
    out.folder = dat.folder;
    out.name = dat.name;
    out.description = dat.description;
    out.version = dat.version;
    out.forcemerging = dat.forcemerging;
    out.header_skipper = dat.header_skipper;
    out.layout = QString::fromLatin1(merge_mode_name(mode));
    out.games.reserve(dat.games.size());

    // A set's own ROMs: those no other set of the layout holds for it.
    const auto own = [&](const DatGame& game, bool with_parents) {
        std::vector<DatRom> roms;
        for (const DatRom& rom : game.roms) {
            const Owner owner = family.owner(game, rom);
            if (owner == Owner::Own || (with_parents && owner == Owner::Parent))
                roms.push_back(rom);
        }
        return roms;
    };

    QHash<QString, std::size_t> merged_at; // a parent's set in `out.games`, by its name
    for (const DatGame& game : dat.games) {
        if (!kept(&game)) continue;
        DatGame set = game;
        switch (mode) {
        case MergeMode::FullNonMerged: {
            QSet<QString> seen;
            family.add_devices(game, &set.roms, &seen);
            break;
        }
        case MergeMode::NonMerged:
            set.roms = own(game, true);
            break;
        case MergeMode::Split:
            set.roms = own(game, false);
            break;
        case MergeMode::Merged: {
            const DatGame* top = family.top_parent(game);
            if (top != &game) {
                // A clone: its own ROMs join its parent's set (which comes first or later).
                DatGame* into = nullptr;
                if (const auto it = merged_at.constFind(top->name); it != merged_at.constEnd()) {
                    into = &out.games[*it];
                } else {
                    DatGame parent = *top;
                    // A parent left out gives its name to its kept clones' set, not its ROMs.
                    parent.roms = kept(top) ? own(*top, false) : std::vector<DatRom>();
                    merged_at.insert(top->name, out.games.size());
                    out.games.push_back(std::move(parent));
                    into = &out.games.back();
                }
                for (DatRom rom : own(game, false)) {
                    bool clash = false, held = false;
                    for (const DatRom& r : into->roms) {
                        if (r.disk != rom.disk || r.name != rom.name) continue;
                        if (same_data(r, rom))
                            held = true;
                        else
                            clash = true;
                    }
                    if (held) continue;
                    if (clash) rom.name = game.name + u'/' + rom.name;
                    rom.from = game.name;
                    into->roms.push_back(std::move(rom));
                }
                continue;
            }
            if (merged_at.contains(game.name)) continue; // made already, by a clone before it
            set.roms = own(game, false);
            merged_at.insert(game.name, out.games.size());
            break;
        }
        }
        for (DatRom& rom : set.roms)
            rom.merge.clear();
        out.games.push_back(std::move(set));
    }
    if (mode == MergeMode::Merged)
        for (DatGame& g : out.games)
            for (DatRom& rom : g.roms)
                rom.merge.clear();
    return out;
}

QString filters_conflict(const DatFilters& filters) {
    if (filters.one_per_family && filters.merge &&
        (*filters.merge == MergeMode::Split || *filters.merge == MergeMode::Merged))
        return QStringLiteral("one game per family keeps sets that hold their parent's ROMs: "
                              "--merge fullnonmerged or nonmerged");
    if (filters.no_bios && filters.merge && *filters.merge != MergeMode::FullNonMerged)
        return QStringLiteral("without the BIOS sets only full non-merged sets hold their "
                              "BIOS's ROMs: --merge fullnonmerged");
    return {};
}

QString family_line(const FamilyChoice& choice) {
    QString line = QStringLiteral("Family %1: kept %2")
                       .arg(choice.family, choice.kept.isEmpty() ? QStringLiteral("none")
                                                                 : choice.kept);
    for (const auto& [game, why] : choice.others)
        line += QStringLiteral("; %1: %2").arg(game, why);
    return line;
}

namespace {

// Why a filter leaves a game out, "" when none does.
QString left_out_by(const DatGame& game, const NameTags& tags, const DatFilters& f) {
    const bool shared = game.isbios || game.isdevice; // other sets need them
    if (f.no_bios && game.isbios) return QStringLiteral("left out: a BIOS set");
    if (f.no_device && game.isdevice) return QStringLiteral("left out: a device");
    if (f.no_unlicensed && tags.unlicensed) return QStringLiteral("left out: unlicensed");
    if (f.only_retail && !tags.prerelease.isEmpty())
        return QStringLiteral("left out: not retail (%1)").arg(tags.prerelease);
    if (f.no_bad) {
        const bool bad_rom = std::any_of(game.roms.begin(), game.roms.end(), [](const DatRom& r) {
            return r.status == DatRom::Status::BadDump;
        });
        if (tags.bad || bad_rom) return QStringLiteral("left out: a bad dump");
    }
    if (!shared && !f.only_regions.isEmpty()) {
        const bool in = std::any_of(tags.regions.begin(), tags.regions.end(), [&](const QString& r) {
            return r == u"World" || f.only_regions.contains(r);
        });
        if (!in)
            return tags.regions.isEmpty()
                       ? QStringLiteral("left out: no region")
                       : QStringLiteral("left out: region %1").arg(tags.regions.join(u','));
    }
    if (!shared && !f.only_languages.isEmpty()) {
        const bool in = std::any_of(tags.languages.begin(), tags.languages.end(),
                                    [&](const QString& l) { return f.only_languages.contains(l); });
        if (!in)
            return tags.languages.isEmpty()
                       ? QStringLiteral("left out: no language")
                       : QStringLiteral("left out: language %1").arg(tags.languages.join(u','));
    }
    return {};
}

// How a game stands in its family's choice: each part compared in turn, lower first.
struct Standing {
    int region = 0, language = 0, retail = 0, verified = 0;
    std::vector<int> revision; // newest first: compared the other way round
    int clone = 0;
    QString name;
};

// The first part where `a` stands below `b`, as the words of why it was not kept; "" when it
// does not.
QString worse_in(const Standing& a, const Standing& b, const NameTags& tags) {
    if (a.region != b.region)
        return a.region > b.region
                   ? (tags.regions.isEmpty()
                          ? QStringLiteral("no preferred region")
                          : QStringLiteral("region %1 less preferred").arg(tags.regions.join(u',')))
                   : QString();
    if (a.language != b.language)
        return a.language > b.language
                   ? (tags.languages.isEmpty() ? QStringLiteral("no preferred language")
                                               : QStringLiteral("language %1 less preferred")
                                                     .arg(tags.languages.join(u',')))
                   : QString();
    if (a.retail != b.retail)
        return a.retail > b.retail
                   ? (tags.unlicensed && tags.prerelease.isEmpty()
                          ? QStringLiteral("unlicensed")
                          : QStringLiteral("not retail (%1)").arg(tags.prerelease))
                   : QString();
    if (a.verified != b.verified)
        return a.verified > b.verified ? QStringLiteral("not verified") : QString();
    if (a.revision != b.revision)
        return a.revision < b.revision ? QStringLiteral("an older revision") : QString();
    if (a.clone != b.clone) return a.clone > b.clone ? QStringLiteral("a clone") : QString();
    return a.name > b.name ? QStringLiteral("the same standing, later by name") : QString();
}

bool better(const Standing& a, const Standing& b) {
    if (a.region != b.region) return a.region < b.region;
    if (a.language != b.language) return a.language < b.language;
    if (a.retail != b.retail) return a.retail < b.retail;
    if (a.verified != b.verified) return a.verified < b.verified;
    if (a.revision != b.revision) return a.revision > b.revision;
    if (a.clone != b.clone) return a.clone < b.clone;
    return a.name < b.name;
}

Standing standing_of(const DatGame& game, const NameTags& tags, const DatFilters& f) {
    Standing s;
    const auto rank = [](const QStringList& have, const QStringList& preferred, bool world) {
        if (preferred.isEmpty()) return 0;
        int best = int(preferred.size());
        for (const QString& h : have) {
            if (world && h == u"World") return 0; // of every region
            const int at = int(preferred.indexOf(h));
            if (at >= 0) best = std::min(best, at);
        }
        return best;
    };
    s.region = rank(tags.regions, f.prefer_regions, true);
    s.language = rank(tags.languages, f.prefer_languages, false);
    s.retail = tags.prerelease.isEmpty() && !tags.unlicensed ? 0 : 1;
    const bool all_verified =
        !game.roms.empty() && std::all_of(game.roms.begin(), game.roms.end(), [](const DatRom& r) {
            return r.status == DatRom::Status::Verified;
        });
    s.verified = tags.verified || all_verified ? 0 : 1;
    s.revision = tags.revision;
    s.clone = game.cloneof.isEmpty() ? 0 : 1;
    s.name = game.name;
    return s;
}

} // namespace

std::vector<Dat> filter_dats(std::vector<Dat> dats, const DatFilters& filters,
                             DatChoices* choices) {
    for (Dat& dat : dats) {
        MergeMode mode = merge_mode_for(dat, filters.merge);
        // A layout the DAT's header asks for that the filters cannot keep.
        DatFilters taken = filters;
        taken.merge = mode;
        if (!filters.merge && !filters_conflict(taken).isEmpty()) {
            if (choices)
                choices->warnings << QStringLiteral("%1: its header asks for %2 sets; %3 keeps "
                                                    "full non-merged sets")
                                         .arg(dat.name, merge_mode_caption(mode).toLower(),
                                              filters.one_per_family
                                                  ? QStringLiteral("one game per family")
                                                  : QStringLiteral("leaving the BIOS sets out"));
            mode = MergeMode::FullNonMerged;
        }
        if (!filters.leaves_games_out()) {
            dat = merge_sets(dat, mode);
            continue;
        }
        const Family family(dat);
        const bool has_clones = std::any_of(dat.games.begin(), dat.games.end(),
                                            [](const DatGame& g) { return !g.cloneof.isEmpty(); });
        QSet<const DatGame*> keep;
        // Families in the order their first game comes, each game once.
        QHash<QString, int> family_at;
        std::vector<QString> family_names;
        std::vector<std::vector<const DatGame*>> members;
        std::vector<std::vector<std::pair<QString, QString>>> left;
        // Each name's tags read once: for its family, the filters and the choice.
        std::vector<NameTags> tags_of(dat.games.size());
        const auto tags_for = [&](const DatGame* g) -> const NameTags& {
            return tags_of[std::size_t(g - dat.games.data())];
        };
        for (const DatGame& game : dat.games) {
            NameTags& tags = tags_of[std::size_t(&game - dat.games.data())];
            tags = name_tags(game.name);
            // A BIOS or a device is a family of its own: other sets need it whatever it is
            // called.
            QString key = game.name;
            if (!game.isbios && !game.isdevice)
                key = has_clones ? family.top_parent(game)->name : tags.title;
            int at = family_at.value(key, -1);
            if (at < 0) {
                at = int(family_names.size());
                family_at.insert(key, at);
                family_names.push_back(key);
                members.emplace_back();
                left.emplace_back();
            }
            const QString why = left_out_by(game, tags, filters);
            if (!why.isEmpty()) {
                left[std::size_t(at)].push_back({game.name, why});
                continue;
            }
            members[std::size_t(at)].push_back(&game);
        }
        for (std::size_t f = 0; f < family_names.size(); ++f) {
            std::vector<const DatGame*>& games = members[f];
            FamilyChoice choice;
            choice.dat = dat.name;
            choice.family = family_names[f];
            choice.others = left[f];
            if (!filters.one_per_family || games.size() <= 1) {
                QStringList kept;
                for (const DatGame* g : games) {
                    keep.insert(g);
                    kept << g->name;
                }
                choice.kept = kept.join(QStringLiteral(", "));
            } else {
                std::vector<std::pair<Standing, const DatGame*>> ranked;
                for (const DatGame* g : games)
                    ranked.push_back({standing_of(*g, tags_for(g), filters), g});
                const auto best = std::min_element(
                    ranked.begin(), ranked.end(),
                    [](const auto& a, const auto& b) { return better(a.first, b.first); });
                keep.insert(best->second);
                choice.kept = best->second->name;
                for (const auto& [standing, g] : ranked)
                    if (g != best->second)
                        choice.others.push_back(
                            {g->name, worse_in(standing, best->first, tags_for(g))});
            }
            if (choices && !choice.others.empty()) choices->families.push_back(std::move(choice));
        }
        dat = merge_sets(dat, mode, &keep);
    }
    return dats;
}

} // namespace vt
