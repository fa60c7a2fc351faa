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

// How far the DAT stage follows a chain of sets (clone of a clone …, a device's device …):
// real DATs go a few steps; a chain longer than this is a DAT gone wrong, cut there.
constexpr int kChainLimit = 64;

// Whether what the DAT gives of two ROMs tells them apart: a size or a checksum both give that
// differs. A ROM listed without checksums (never dumped) is told apart from nothing.
bool other_data(const DatRom& a, const DatRom& b) {
    if (a.disk != b.disk) return true;
    if (a.size >= 0 && b.size >= 0 && a.size != b.size) return true;
    if (a.crc && b.crc && *a.crc != *b.crc) return true;
    if (!a.sha1.isEmpty() && !b.sha1.isEmpty() && a.sha1 != b.sha1) return true;
    return !a.md5.isEmpty() && !b.md5.isEmpty() && a.md5 != b.md5;
}

// Who holds a game's ROM in the layouts that share: the game itself, its parent, or the BIOS
// (for a parent, any set its shared ROMs come from).
enum class Owner { Own, Parent, Bios };

// "a → b → … → z" for a long chain of names: the first two and the last.
QString chain_text(const QStringList& names) {
    if (names.size() <= 4) return names.join(QStringLiteral(" → "));
    return names.mid(0, 2).join(QStringLiteral(" → ")) + QStringLiteral(" → … → ") + names.last();
}

// What the DAT stage says once per DAT of a kind of fault it met: how often, and the first.
struct Said {
    int count = 0;
    QString first;
    void met(const QString& what) {
        if (count++ == 0) first = what;
    }
};

// A ROM's place among a set's ROMs, by name: a set never names two ROMs alike (disks and ROMs
// apart), and the DAT stage asks for each ROM it adds.
class RomNames {
public:
    explicit RomNames(const std::vector<DatRom>& roms) {
        for (std::size_t i = 0; i < roms.size(); ++i)
            m_at.insert(roms[i].name, int(i));
    }
    // Whether `roms` (the set this was built over) holds `rom`'s data under its name, and
    // whether the name holds other data.
    void look(const std::vector<DatRom>& roms, const DatRom& rom, bool* held, bool* clash) const {
        *held = *clash = false;
        for (auto [it, end] = m_at.equal_range(rom.name); it != end; ++it) {
            const DatRom& r = roms[std::size_t(*it)];
            if (r.disk != rom.disk) continue;
            if (same_rom_data(r, rom))
                *held = true;
            else
                *clash = true;
        }
    }
    bool named(const std::vector<DatRom>& roms, const QString& name, bool disk) const {
        for (auto [it, end] = m_at.equal_range(name); it != end; ++it)
            if (roms[std::size_t(*it)].disk == disk) return true;
        return false;
    }
    void add(std::vector<DatRom>* roms, DatRom rom) {
        m_at.insert(rom.name, int(roms->size()));
        roms->push_back(std::move(rom));
    }

private:
    QMultiHash<QString, int> m_at;
};

// The sets of one DAT and how they hang together: the clone chains (each game's top parent),
// what a ROM's `merge` points at, and the devices a machine needs. Chains are followed with
// loops of their own, never by recursion, and bounded: a chain that loops or runs deeper than
// kChainLimit is cut, and said.
class Family {
public:
    explicit Family(const Dat& dat) : m_dat(dat) {
        const std::size_t n = dat.games.size();
        m_index.reserve(qsizetype(n));
        for (std::size_t i = 0; i < n; ++i)
            if (!m_index.contains(dat.games[i].name)) m_index.insert(dat.games[i].name, int(i));
        m_parent.assign(n, -1);
        for (std::size_t i = 0; i < n; ++i) {
            const int up = index_of(dat.games[i].cloneof);
            if (up != int(i)) m_parent[i] = up;
        }
        m_cut.assign(n, false);
        cut_clone_loops();
        cut_deep_clones();
    }

    const DatGame& game(int i) const { return m_dat.games[std::size_t(i)]; }
    int index_of(const QString& name) const {
        return name.isEmpty() ? -1 : m_index.value(name, -1);
    }
    int index_of(const DatGame& g) const { return int(&g - m_dat.games.data()); }

    // The top of a game's clone chain within the DAT (the game itself when it is no clone, its
    // parent is not listed, or its chain was cut).
    const DatGame* top_parent(const DatGame& g) const {
        return &game(m_top[std::size_t(index_of(g))]);
    }

    // What was said of the DAT's clone chains.
    QStringList clone_warnings() const {
        QStringList out;
        if (m_loops.count == 1)
            out << QStringLiteral("%1: the clone chain %2 loops; %3 is taken as a parent of its "
                                  "own")
                       .arg(m_dat.name, m_loops.first, m_loop_cut);
        else if (m_loops.count > 1)
            out << QStringLiteral("%1: %2 clone chains loop; the first set of each loop in the "
                                  "DAT is taken as a parent of its own (first: %3)")
                       .arg(m_dat.name, QString::number(m_loops.count), m_loops.first);
        if (m_deep.count == 1)
            out << QStringLiteral("%1: the clone chain %2 is more than %3 sets deep; %4 is taken "
                                  "as a parent of its own")
                       .arg(m_dat.name, m_deep.first, QString::number(kChainLimit),
                            m_deep_cut);
        else if (m_deep.count > 1)
            out << QStringLiteral("%1: %2 clone chains are more than %3 sets deep; the clone "
                                  "%4 sets down each is taken as a parent of its own (first: %5)")
                       .arg(m_dat.name, QString::number(m_deep.count),
                            QString::number(kChainLimit), QString::number(kChainLimit + 1),
                            m_deep.first);
        return out;
    }

    // What a game's ROMs that name a `merge` were found to be, said once per DAT.
    struct MergeNotes {
        Said other_data, not_listed, looping;
    };

    // Who holds each of a game's ROMs, its `merge` followed through `romof` to the set whose
    // own ROM it is. A ROM stays the game's own where the chain breaks (a set not listed, a
    // name it does not hold, sets that loop) or where the ROM it names has other data: kept
    // where it is asked for rather than in no set at all, or in a set that holds other data.
    std::vector<Owner> owners(const DatGame& g, MergeNotes* notes) const {
        const int at = index_of(g);
        std::vector<Owner> out;
        out.reserve(g.roms.size());
        for (const DatRom& rom : g.roms)
            out.push_back(rom.merge.isEmpty() ? Owner::Own : owner(at, rom, notes));
        return out;
    }

    // The ROMs of the devices a machine needs, their own devices' too, each device once, in
    // the order the DAT names them (a device's own devices right after it). Devices more than
    // kChainLimit device_refs down are left out.
    void add_devices(const DatGame& g, std::vector<DatRom>* roms) const {
        const int root = index_of(g);
        prepare_devices();
        if (m_refs[std::size_t(root)].empty()) return;
        // The devices within reach, by the fewest steps down to each.
        ++m_pass;
        m_mark[std::size_t(root)] = m_pass;
        m_level[std::size_t(root)] = 0;
        m_queue.assign(1, root);
        bool beyond = false;
        for (std::size_t q = 0; q < m_queue.size(); ++q) {
            const int d = m_queue[q];
            for (const int r : m_refs[std::size_t(d)]) {
                if (m_mark[std::size_t(r)] == m_pass) continue;
                if (m_level[std::size_t(d)] == kChainLimit) {
                    if (!beyond) {
                        beyond = true;
                        QStringList path{game(r).name};
                        for (int at = d; at != root; at = m_from[std::size_t(at)])
                            path.prepend(game(at).name);
                        path.prepend(g.name);
                        m_too_deep.met(chain_text(path));
                    }
                    continue;
                }
                m_mark[std::size_t(r)] = m_pass;
                m_level[std::size_t(r)] = m_level[std::size_t(d)] + 1;
                m_from[std::size_t(r)] = d;
                m_queue.push_back(r);
            }
        }
        // Those devices in the DAT's order: depth first, each once.
        RomNames names(*roms);
        m_taken[std::size_t(root)] = m_pass;
        m_stack.assign(1, {root, 0});
        while (!m_stack.empty()) {
            auto& [d, next] = m_stack.back();
            const std::vector<int>& refs = m_refs[std::size_t(d)];
            if (next == refs.size()) {
                m_stack.pop_back();
                continue;
            }
            const int r = refs[next++];
            if (m_mark[std::size_t(r)] != m_pass || m_taken[std::size_t(r)] == m_pass) continue;
            m_taken[std::size_t(r)] = m_pass;
            const DatGame& device = game(r);
            for (const DatRom& rom : device.roms)
                add_unless_held(roms, &names, rom, device.name);
            m_stack.push_back({r, 0});
        }
    }

    // What was said of the DAT's devices (after add_devices for every set made).
    QStringList device_warnings() const {
        QStringList out;
        if (m_device_loops.count == 1)
            out << QStringLiteral("%1: the devices %2 name each other in a loop; each is taken "
                                  "once")
                       .arg(m_dat.name, m_device_loops.first);
        else if (m_device_loops.count > 1)
            out << QStringLiteral("%1: %2 loops of devices that name each other; each device is "
                                  "taken once (first: %3)")
                       .arg(m_dat.name, QString::number(m_device_loops.count),
                            m_device_loops.first);
        if (m_too_deep.count == 1)
            out << QStringLiteral("%1: %2 reaches devices more than %3 device_refs down; those "
                                  "are left out of its set")
                       .arg(m_dat.name, m_too_deep.first, QString::number(kChainLimit));
        else if (m_too_deep.count > 1)
            out << QStringLiteral("%1: %2 sets reach devices more than %3 device_refs down; those "
                                  "are left out of their sets (first: %4)")
                       .arg(m_dat.name, QString::number(m_too_deep.count),
                            QString::number(kChainLimit), m_too_deep.first);
        return out;
    }

    // Adds a ROM of another set (a device's) to a set unless the set holds the same data under
    // the same name already; where the name holds other data, the ROM goes into a folder named
    // after the device (a set never names two ROMs alike).
    static void add_unless_held(std::vector<DatRom>* roms, RomNames* names, const DatRom& rom,
                                const QString& device) {
        bool held = false, clash = false;
        names->look(*roms, rom, &held, &clash);
        if (held) return;
        DatRom copy = rom;
        copy.merge.clear();
        if (clash) {
            copy.name = device + u'/' + rom.name;
            if (names->named(*roms, copy.name, copy.disk)) return; // the same device's, twice
        }
        names->add(roms, std::move(copy));
    }

private:
    // A loop of clones (a clone of its own clone) is cut at the set of it the DAT lists first:
    // that set is taken as a parent of its own.
    void cut_clone_loops() {
        const std::size_t n = m_parent.size();
        std::vector<char> state(n, 0); // 0: not seen, 1: on the walk, 2: done
        std::vector<int> walk;
        for (std::size_t i = 0; i < n; ++i) {
            if (state[i]) continue;
            walk.clear();
            int j = int(i);
            while (j >= 0 && state[std::size_t(j)] == 0) {
                state[std::size_t(j)] = 1;
                walk.push_back(j);
                j = m_parent[std::size_t(j)];
            }
            if (j >= 0 && state[std::size_t(j)] == 1) {
                const auto from = std::find(walk.begin(), walk.end(), j);
                const int cut = *std::min_element(from, walk.end());
                QStringList names{game(cut).name};
                for (int k = m_parent[std::size_t(cut)]; k != cut; k = m_parent[std::size_t(k)])
                    names << game(k).name;
                names << game(cut).name;
                if (m_loops.count == 0) m_loop_cut = game(cut).name;
                m_loops.met(chain_text(names));
                m_parent[std::size_t(cut)] = -1;
                m_cut[std::size_t(cut)] = true;
            }
            for (const int k : walk)
                state[std::size_t(k)] = 2;
        }
    }

    // A clone more than kChainLimit sets below its top parent is taken as a parent of its
    // own (its clones below it stay its clones): every set has one top, and one merged set.
    void cut_deep_clones() {
        const std::size_t n = m_parent.size();
        std::vector<int> depth(n, -1);
        m_top.assign(n, -1);
        std::vector<int> walk;
        for (std::size_t i = 0; i < n; ++i) {
            if (depth[i] >= 0) continue;
            walk.clear();
            int j = int(i);
            while (j >= 0 && depth[std::size_t(j)] < 0) {
                walk.push_back(j);
                j = m_parent[std::size_t(j)];
            }
            for (auto k = walk.rbegin(); k != walk.rend(); ++k) {
                const std::size_t at = std::size_t(*k);
                const int up = m_parent[at];
                if (up >= 0 && depth[std::size_t(up)] + 1 > kChainLimit) {
                    QStringList names{game(*k).name};
                    for (int a = up; a >= 0; a = m_parent[std::size_t(a)])
                        names << game(a).name;
                    if (m_deep.count == 0) m_deep_cut = game(*k).name;
                    m_deep.met(chain_text(names));
                    m_parent[at] = -1;
                    m_cut[at] = true;
                }
                if (m_parent[at] < 0) {
                    depth[at] = 0;
                    m_top[at] = *k;
                } else {
                    depth[at] = depth[std::size_t(m_parent[at])] + 1;
                    m_top[at] = m_top[std::size_t(m_parent[at])];
                }
            }
        }
    }

    // Whether `set` is up the clone chain of game `g` (a clone of a clone shares with both).
    bool is_parent(int g, int set) const {
        for (int up = m_parent[std::size_t(g)]; up >= 0; up = m_parent[std::size_t(up)])
            if (up == set) return true;
        return false;
    }

    // The first ROM (or disk) of set `s` named `name`.
    const DatRom* rom_named(int s, bool disk, const QString& name) const {
        const DatGame& set = game(s);
        if (set.roms.size() < 8) {
            for (const DatRom& r : set.roms)
                if (r.disk == disk && r.name == name) return &r;
            return nullptr;
        }
        // A ROM and a disk of one name are two things.
        const auto key = [](bool is_disk, const QString& n) {
            return (is_disk ? QStringLiteral("d:") : QStringLiteral("r:")) + n;
        };
        auto it = m_rom_names.find(s);
        if (it == m_rom_names.end()) {
            QHash<QString, int> names;
            for (std::size_t i = set.roms.size(); i-- > 0;) // the first of a name stays
                names.insert(key(set.roms[i].disk, set.roms[i].name), int(i));
            it = m_rom_names.insert(s, names);
        }
        const int i = it->value(key(disk, name), -1);
        return i < 0 ? nullptr : &set.roms[std::size_t(i)];
    }

    Owner owner(int g, const DatRom& rom, MergeNotes* notes) const {
        const QString where = game(g).name + u'/' + rom.name;
        int at = g;
        QString name = rom.merge;
        std::vector<int> visited{g};
        for (;;) {
            const DatGame& here = game(at);
            const QString& next = here.romof.isEmpty() ? here.cloneof : here.romof;
            const int s = index_of(next);
            if (s < 0) {
                if (notes) notes->not_listed.met(where);
                return Owner::Own;
            }
            // A set that names itself, sets that loop, a clone chain cut, a chain too deep.
            if (std::find(visited.begin(), visited.end(), s) != visited.end() ||
                (m_cut[std::size_t(at)] && next == here.cloneof) ||
                int(visited.size()) > kChainLimit) {
                if (notes) notes->looping.met(where);
                return Owner::Own;
            }
            visited.push_back(s);
            const DatRom* there = rom_named(s, rom.disk, name);
            if (!there) {
                if (notes) notes->not_listed.met(where);
                return Owner::Own;
            }
            if (other_data(*there, rom)) {
                if (notes) notes->other_data.met(where);
                return Owner::Own;
            }
            const DatGame& set = game(s);
            if (there->merge.isEmpty() || (set.romof.isEmpty() && set.cloneof.isEmpty()))
                return is_parent(g, s) ? Owner::Parent : Owner::Bios;
            at = s;
            name = there->merge;
        }
    }

    // Each set's devices as indexes (those the DAT lists), and the loops among them, found
    // once: the first time a set's devices are asked for.
    void prepare_devices() const {
        if (!m_refs.empty() || m_dat.games.empty()) return;
        const std::size_t n = m_dat.games.size();
        m_refs.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            for (const QString& name : m_dat.games[i].device_refs) {
                const int d = index_of(name);
                if (d >= 0) m_refs[i].push_back(d);
            }
        }
        m_mark.assign(n, 0);
        m_taken.assign(n, 0);
        m_level.assign(n, 0);
        m_from.assign(n, -1);
        // Loops: a walk down the devices that comes back to a device on its own way down.
        std::vector<char> state(n, 0); // 0: not seen, 1: on the way down, 2: done
        std::vector<std::pair<int, std::size_t>> stack;
        for (std::size_t i = 0; i < n; ++i) {
            if (state[i] || m_refs[i].empty()) continue;
            state[i] = 1;
            stack.assign(1, {int(i), 0});
            while (!stack.empty()) {
                auto& [d, next] = stack.back();
                if (next == m_refs[std::size_t(d)].size()) {
                    state[std::size_t(d)] = 2;
                    stack.pop_back();
                    continue;
                }
                const int r = m_refs[std::size_t(d)][next++];
                if (state[std::size_t(r)] == 1) {
                    QStringList names;
                    bool in = false;
                    for (const auto& frame : stack) {
                        in = in || frame.first == r;
                        if (in) names << game(frame.first).name;
                    }
                    names << game(r).name;
                    m_device_loops.met(chain_text(names));
                } else if (state[std::size_t(r)] == 0) {
                    state[std::size_t(r)] = 1;
                    stack.push_back({r, 0});
                }
            }
        }
    }

    const Dat& m_dat;
    QHash<QString, int> m_index; // the first game of each name
    std::vector<int> m_parent;   // the clone chains as followed: -1 for a top
    std::vector<int> m_top;
    std::vector<bool> m_cut; // the game's clone link was cut (a loop, too deep)
    Said m_loops, m_deep;
    QString m_loop_cut, m_deep_cut;
    mutable QHash<int, QHash<QString, int>> m_rom_names;
    // The devices, and what add_devices works with (kept from set to set).
    mutable std::vector<std::vector<int>> m_refs;
    mutable std::vector<unsigned> m_mark, m_taken;
    mutable std::vector<int> m_level, m_from, m_queue;
    mutable std::vector<std::pair<int, std::size_t>> m_stack;
    mutable unsigned m_pass = 0;
    mutable Said m_device_loops, m_too_deep;
};

// "<dat>: the ROM x/y.bin <says>; kept with its own set", or for several "<dat>: N ROMs <say>;
// kept with their own sets (first: x/y.bin)".
void say_merges(const QString& dat, const Said& said, const char* one, const char* many,
                QStringList* warnings) {
    if (said.count == 1)
        *warnings << QStringLiteral("%1: the ROM %2 %3; kept with its own set")
                         .arg(dat, said.first, QLatin1String(one));
    else if (said.count > 1)
        *warnings << QStringLiteral("%1: %2 ROMs %3; kept with their own sets (first: %4)")
                         .arg(dat, QString::number(said.count), QLatin1String(many),
                              said.first);
}

// The sets of the layout (what merge_sets says), with the DAT's families known.
Dat make_sets(const Dat& dat, const Family& family, MergeMode mode,
              const QSet<const DatGame*>* keep, QStringList* warnings) {
    const auto kept = [&](const DatGame* game) { return !keep || keep->contains(game); };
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
    Family::MergeNotes notes;
    std::vector<std::optional<std::vector<Owner>>> owners(dat.games.size());
    const auto own = [&](const DatGame& game, bool with_parents) {
        std::optional<std::vector<Owner>>& of = owners[std::size_t(family.index_of(game))];
        if (!of) of = family.owners(game, &notes);
        std::vector<DatRom> roms;
        for (std::size_t i = 0; i < game.roms.size(); ++i) {
            const Owner owner = (*of)[i];
            if (owner == Owner::Own || (with_parents && owner == Owner::Parent))
                roms.push_back(game.roms[i]);
        }
        return roms;
    };

    QHash<QString, std::size_t> merged_at; // a parent's set in `out.games`, by its name
    std::vector<RomNames> merged_names;    // each merged set's ROM names, by merged_at's order
    QHash<std::size_t, std::size_t> names_of; // a set in `out.games` → its merged_names
    for (const DatGame& game : dat.games) {
        if (!kept(&game)) continue;
        DatGame set = game;
        switch (mode) {
        case MergeMode::FullNonMerged:
            family.add_devices(game, &set.roms);
            break;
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
                std::size_t into = 0;
                if (const auto it = merged_at.constFind(top->name); it != merged_at.constEnd()) {
                    into = *it;
                } else {
                    DatGame parent = *top;
                    // A parent left out gives its name to its kept clones' set, not its ROMs.
                    parent.roms = kept(top) ? own(*top, false) : std::vector<DatRom>();
                    into = out.games.size();
                    merged_at.insert(top->name, into);
                    names_of.insert(into, merged_names.size());
                    merged_names.emplace_back(parent.roms);
                    out.games.push_back(std::move(parent));
                }
                DatGame& to = out.games[into];
                RomNames& names = merged_names[names_of.value(into)];
                for (DatRom rom : own(game, false)) {
                    bool held = false, clash = false;
                    names.look(to.roms, rom, &held, &clash);
                    if (held) continue;
                    if (clash) rom.name = game.name + u'/' + rom.name;
                    rom.from = game.name;
                    names.add(&to.roms, std::move(rom));
                }
                continue;
            }
            if (merged_at.contains(game.name)) continue; // made already, by a clone before it
            set.roms = own(game, false);
            merged_at.insert(game.name, out.games.size());
            names_of.insert(out.games.size(), merged_names.size());
            merged_names.emplace_back(set.roms);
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
    if (warnings) {
        *warnings << family.clone_warnings();
        if (mode == MergeMode::FullNonMerged) *warnings << family.device_warnings();
        say_merges(dat.name, notes.other_data, "names a merge whose ROM has other data",
                   "name a merge whose ROM has other data", warnings);
        say_merges(dat.name, notes.not_listed, "names a merge that is not listed",
                   "name a merge that is not listed", warnings);
        say_merges(dat.name, notes.looping,
                   "names a merge through sets that loop or run too deep",
                   "name a merge through sets that loop or run too deep", warnings);
    }
    return out;
}

} // namespace

Dat merge_sets(const Dat& dat, MergeMode mode, const QSet<const DatGame*>* keep,
               QStringList* warnings) {
    const Family family(dat);
    return make_sets(dat, family, mode, keep, warnings);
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
    int absent = 0; // where the choice prefers the games present: 1 for one not present
    int region = 0, language = 0, retail = 0;
    std::vector<int> revision; // newest first: compared the other way round
    int rerelease = 0, verified = 0, clone = 0;
    QString name;
};

// Whether `a` stands above `b` in the order the choice takes (presence aside).
bool ranks_above(const Standing& a, const Standing& b) {
    if (a.region != b.region) return a.region < b.region;
    if (a.language != b.language) return a.language < b.language;
    if (a.retail != b.retail) return a.retail < b.retail;
    if (a.revision != b.revision) return a.revision > b.revision;
    if (a.rerelease != b.rerelease) return a.rerelease < b.rerelease;
    if (a.verified != b.verified) return a.verified < b.verified;
    if (a.clone != b.clone) return a.clone < b.clone;
    return a.name < b.name;
}

bool better(const Standing& a, const Standing& b) {
    if (a.absent != b.absent) return a.absent < b.absent;
    return ranks_above(a, b);
}

// The first part where `a` stands below `b`, as the words of why it was not kept; "" when it
// does not.
QString worse_in(const Standing& a, const Standing& b, const NameTags& tags) {
    if (a.absent != b.absent) {
        if (a.absent < b.absent) return {};
        if (ranks_above(a, b)) return QStringLiteral("preferred, but not present");
    }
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
    if (a.revision != b.revision)
        return a.revision < b.revision ? QStringLiteral("an older revision") : QString();
    if (a.rerelease != b.rerelease)
        return a.rerelease > b.rerelease
                   ? QStringLiteral("a re-release (%1)").arg(tags.rerelease)
                   : QString();
    if (a.verified != b.verified)
        return a.verified > b.verified ? QStringLiteral("not verified") : QString();
    if (a.clone != b.clone) return a.clone > b.clone ? QStringLiteral("a clone") : QString();
    return a.name > b.name ? QStringLiteral("the same standing, later by name") : QString();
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
    s.revision = tags.revision;
    s.rerelease = tags.rerelease.isEmpty() ? 0 : 1;
    const bool all_verified =
        !game.roms.empty() && std::all_of(game.roms.begin(), game.roms.end(), [](const DatRom& r) {
            return r.status == DatRom::Status::Verified;
        });
    s.verified = tags.verified || all_verified ? 0 : 1;
    s.clone = game.cloneof.isEmpty() ? 0 : 1;
    s.name = game.name;
    return s;
}

// The DAT stage with the choice made (`choose`) or not: without it every game the filters
// keep makes a set, in the layout the choice would keep (what a choice among the games present
// is matched against first).
std::vector<Dat> dat_stage(std::vector<Dat> dats, const DatFilters& filters,
                           DatChoices* choices, const std::vector<QSet<QString>>* present,
                           bool choose) {
    for (std::size_t d = 0; d < dats.size(); ++d) {
        Dat& dat = dats[d];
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
        QStringList* warnings = choices ? &choices->warnings : nullptr;
        const Family family(dat);
        if (!filters.leaves_games_out()) {
            dat = make_sets(dat, family, mode, nullptr, warnings);
            continue;
        }
        const bool one = choose && filters.one_per_family;
        // The games present and sound, where the choice prefers them.
        const QSet<QString>* here =
            one && filters.prefer_present && present && d < present->size() ? &(*present)[d]
                                                                               : nullptr;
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
            if (!one || games.size() <= 1) {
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
                // A game present is preferred over one that is not; where none is, the usual
                // choice stands.
                if (here && std::any_of(games.begin(), games.end(),
                                        [&](const DatGame* g) { return here->contains(g->name); }))
                    for (auto& [standing, g] : ranked)
                        standing.absent = here->contains(g->name) ? 0 : 1;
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
        dat = make_sets(dat, family, mode, &keep, warnings);
    }
    return dats;
}

} // namespace

std::vector<Dat> filter_dats(std::vector<Dat> dats, const DatFilters& filters,
                             DatChoices* choices, const std::vector<QSet<QString>>* present) {
    return dat_stage(std::move(dats), filters, choices, present, true);
}

std::vector<Dat> family_candidates(std::vector<Dat> dats, const DatFilters& filters) {
    return dat_stage(std::move(dats), filters, nullptr, nullptr, false);
}

} // namespace vt
