#include "dat/dat_filters.h"

#include <QHash>
#include <QSet>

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

Dat merge_sets(const Dat& dat, MergeMode mode) {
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
                    parent.roms = own(*top, false);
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

std::vector<Dat> filter_dats(std::vector<Dat> dats, const DatFilters& filters) {
    for (Dat& dat : dats)
        dat = merge_sets(dat, merge_mode_for(dat, filters.merge));
    return dats;
}

} // namespace vt
