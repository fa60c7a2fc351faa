/*
 * Shows the result of an audit as a tree in a window of its own and offers the saves and the
 * rebuild that follow from it. AuditModel turns the audit's DATs, games, ROMs and unknown and
 * damaged files into a tree: DAT, game and group rows live in a flat node table, while ROMs and
 * files are reached by row under their node. AuditFilterModel sits between the model and the view
 * to pick the statuses shown and to keep the two file groups below the games when sorting.
 * frmAudit builds the widgets and swaps in a new model whenever the audit is laid out again or
 * handed back by a rebuild. It also repaints the tone colours when the palette turns dark or light
 * and emits reveal_requested for the file of an activated row.
 */
#include "app/audit_window.h"

#include "app/layout_choice.h"

#include "app/accessibility.h"
#include "app/image_list.h"
#include "app/qt_dialogs.h"
#include "app/rebuild_window.h"
#include "app/widget_util.h"
#include "common/paths.h"
#include "dat/audit_report.h"
#include "dat/hashing.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>

namespace vt {

namespace {

using Tone = AuditModel::Tone;
using Kind = AuditModel::Kind;

// Eight lower-case hex digits, zero-padded, so a CRC of 0x1a2b shows as 00001a2b and the column
// lines up; no CRC gives an empty cell.
QString crc_text(std::optional<std::uint32_t> crc) {
    return crc ? QStringLiteral("%1").arg(*crc, 8, 16, QLatin1Char('0')) : QString();
}

// A negative size stands for an unknown size and gives an empty cell; others get the locale's
// digit grouping, so 1048576 shows as 1,048,576 in an English locale.
QString size_text(std::int64_t size) {
    return size >= 0 ? QLocale().toString(qlonglong(size)) : QString();
}

// The folder or archive a found file sits in: a game is "in" one place when all of its ROMs
// that were found are.
QString place_of(const AuditItem& item) {
    // A file inside an archive is placed by the archive itself, a loose file by its folder, so two
    // loose files in one folder compare equal.
    return item.archive.isEmpty() ? QFileInfo(item.location).absolutePath() : item.archive;
}

// Text colours with enough contrast on a light and on a dark base: the darker set reads on
// white, the lighter one on a dark theme's base.
QColor tone_colour(Tone tone, bool dark) {
    // Unknown breaks out of the switch to share the grey at the end.
    switch (tone) {
    case Tone::Good:
        return dark ? QColor(0x3f, 0xb9, 0x50) : QColor(0x1a, 0x7f, 0x37);
    case Tone::Warn:
        return dark ? QColor(0xd2, 0x99, 0x22) : QColor(0x9a, 0x67, 0x00);
    case Tone::Bad:
        return dark ? QColor(0xf8, 0x51, 0x49) : QColor(0xcf, 0x22, 0x2e);
    case Tone::Unknown:
        break;
    }
    return dark ? QColor(0x8b, 0x94, 0x9e) : QColor(0x6e, 0x77, 0x81);
}

// A status icon: a filled shape in the tone's colour with a glyph on it. The shapes differ
// (a tick, a warning triangle, a cross, a question mark) so the status reads without colour too.
QPixmap draw_icon(Tone tone, int px) {
    // Drawn on a transparent pixmap so the row's own background shows round the shape.
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Every shape is laid out on a 16-unit grid and scaled to the size asked for: at 24 px each
    // unit is 1.5 px, so the 14-unit circle fills 21 px.
    const qreal s = px / 16.0;
    p.scale(s, s);
    // Indexed by the tone's numeric value, so the order of this array has to follow the order of
    // Tone's four values.
    const QColor fill[] = {QColor(0x2d, 0xa4, 0x4e), QColor(0xd4, 0x9a, 0x1c),
                           QColor(0xcf, 0x22, 0x2e), QColor(0x8c, 0x95, 0x9f)};
    p.setPen(Qt::NoPen);
    p.setBrush(fill[int(tone)]);
    // The pen is set only after each shape is filled with NoPen, so the shape itself has no
    // outline; round caps keep the 2-unit strokes soft at small sizes.
    QPen glyph(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (tone) {
    case Tone::Good:
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(glyph);
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.7), QPointF(11.5, 5.5)}));
        break;
    case Tone::Warn: {
        QPainterPath triangle;
        triangle.moveTo(8, 1);
        triangle.lineTo(15.2, 14.5);
        triangle.lineTo(0.8, 14.5);
        triangle.closeSubpath();
        p.drawPath(triangle);
        glyph.setColor(QColor(0x24, 0x29, 0x2f)); // dark on amber reads better than white
        p.setPen(glyph);
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 12.3));
        break;
    }
    case Tone::Bad:
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(glyph);
        p.drawLine(QPointF(5.3, 5.3), QPointF(10.7, 10.7));
        p.drawLine(QPointF(10.7, 5.3), QPointF(5.3, 10.7));
        break;
    case Tone::Unknown: {
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setPen(glyph);
        QPainterPath hook;
        hook.moveTo(5.8, 6.2);
        hook.cubicTo(5.8, 3.6, 10.4, 3.6, 10.4, 6.2);
        hook.cubicTo(10.4, 7.8, 8, 8, 8, 9.6);
        // The hook is an open curve: with the brush still set, its inside would be filled as well.
        p.setBrush(Qt::NoBrush);
        p.drawPath(hook);
        p.drawPoint(QPointF(8, 12.2));
        break;
    }
    }
    return pm;
}

const QIcon& tone_icon(Tone tone) {
    // Built once on first use and kept for the program's life, so each DecorationRole request
    // hands back a reference instead of painting again.
    static const std::array<QIcon, 4> icons = [] {
        std::array<QIcon, 4> made;
        // Four tones, each given pixmaps at 16, 24 and 32 px, so the icon has a drawn size near
        // whatever size the view asks for.
        for (int t = 0; t < 4; ++t)
            for (int px : {16, 24, 32}) {
                // Unchanged on a selected row: the style's tinted copy would blur the colours
                // apart.
                const QPixmap pm = draw_icon(Tone(t), px);
                made[std::size_t(t)].addPixmap(pm, QIcon::Normal);
                made[std::size_t(t)].addPixmap(pm, QIcon::Selected);
            }
        return made;
    }();
    // The tone indexes the array directly, so it has to be one of the four values built above.
    return icons[std::size_t(tone)];
}

bool is_dark(const QPalette& palette) {
    // Judged on the Base colour the rows are painted on: a lightness below 128 on the 0-255 scale
    // counts as dark.
    return palette.color(QPalette::Base).lightness() < 128;
}

struct Choice {
    const char* text;
    AuditFilterModel::Show show;
};
// The order here is the combo box's order: build adds the texts in this order and apply_filter
// takes the box's index straight into this table.
constexpr Choice kChoices[] = {
    {"All", AuditFilterModel::Show::All},
    {"Complete", AuditFilterModel::Show::Complete},
    {"Complete elsewhere", AuditFilterModel::Show::CompleteElsewhere},
    {"Partial", AuditFilterModel::Show::Partial},
    {"Missing", AuditFilterModel::Show::Missing},
    {"Unknown files", AuditFilterModel::Show::Unknown},
    {"Damaged files", AuditFilterModel::Show::Damaged},
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The model

AuditModel::AuditModel(std::shared_ptr<const Audit> audit, QObject* parent)
    : QAbstractItemModel(parent)
    , m_audit(std::move(audit))
    , m_unknown(m_audit->unknown())
    , m_damaged(m_audit->damaged()) {
    const std::vector<DatAudit>& results = m_audit->results();
    std::size_t games = 0;
    for (const DatAudit& d : results)
        games += d.games.size();
    // One root, a node per DAT (used only when there are several), one per game and at most two
    // groups; the reserve covers the largest count so filling the table does not reallocate.
    m_nodes.reserve(1 + results.size() + games + 2);
    // Node 0 is the root; every top-level index carries 0 as its internal id.
    m_nodes.push_back({});
    // Appends a node under `parent` and records it in the parent's kids; its row is the parent's
    // child count before the push, so a node's row always equals its position in that list.
    const auto add = [this](int parent, Kind kind, int dat = -1, int game = -1,
                            bool damaged = false) {
        Node node;
        node.parent = parent;
        node.row = int(m_nodes[std::size_t(parent)].kids.size());
        node.kind = kind;
        node.dat = dat;
        node.game = game;
        node.damaged = damaged;
        m_nodes.push_back(std::move(node));
        const int id = int(m_nodes.size()) - 1;
        m_nodes[std::size_t(parent)].kids.push_back(id);
        return id;
    };
    // With a single DAT its games hang straight off the root with no DAT row above them; with
    // several, each DAT gets a row and its games go below it.
    const bool several = results.size() > 1;
    for (std::size_t d = 0; d < results.size(); ++d) {
        const int under = several ? add(0, Kind::Dat, int(d)) : 0;
        // Only the games are reserved here; the groups added afterwards may still grow the root's
        // list.
        m_nodes[std::size_t(under)].kids.reserve(results[d].games.size());
        for (std::size_t g = 0; g < results[d].games.size(); ++g)
            add(under, Kind::Game, int(d), int(g));
    }
    // A group with nothing in it would only say "none": it is left out.
    if (!m_unknown.empty()) add(0, Kind::Group, -1, -1, false);
    // Added after the unknown group, so when both exist the damaged group is the last top-level
    // row.
    if (!m_damaged.empty()) add(0, Kind::Group, -1, -1, true);
}

// An index's internal id names its parent's node, not its own: ROMs and group files have no node,
// so every row is reached as the row-th child of its parent. Only children of the root or of a DAT
// are nodes themselves; for a ROM or a file `node` stays null.
AuditModel::Where AuditModel::where(const QModelIndex& index) const {
    Where w;
    w.parent = &m_nodes[std::size_t(index.internalId())];
    w.row = index.row();
    if (w.parent->kind == Kind::Root || w.parent->kind == Kind::Dat)
        w.node = &m_nodes[std::size_t(w.parent->kids[std::size_t(w.row)])];
    return w;
}

QModelIndex AuditModel::index(int row, int column, const QModelIndex& parent) const {
    if (!hasIndex(row, column, parent)) return {};
    std::size_t id = 0;
    if (parent.isValid()) {
        const Where w = where(parent);
        if (!w.node) return {}; // ROMs and items hold nothing
        // The child index's id is the parent's own node id, worked out from its place in the
        // table.
        id = std::size_t(w.node - m_nodes.data());
    }
    // For a top-level row id stays 0, the root.
    return createIndex(row, column, quintptr(id));
}

QModelIndex AuditModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    // The child's id already names its parent's node, so the parent index is built from that
    // node's recorded row and its own parent id.
    const Node& up = m_nodes[std::size_t(child.internalId())];
    // The root has no parent and no index of its own.
    if (up.parent < 0) return {};
    return createIndex(up.row, 0, quintptr(up.parent));
}

int AuditModel::rowCount(const QModelIndex& parent) const {
    // The root's rows are its kids: the DATs (or, with one DAT, its games), then any groups.
    if (!parent.isValid()) return int(m_nodes.front().kids.size());
    // Only column 0 has rows below it.
    if (parent.column() > 0) return 0;
    const Where w = where(parent);
    if (!w.node) return 0;
    switch (w.node->kind) {
    case Kind::Dat:
        return int(w.node->kids.size());
    case Kind::Game:
        // A game's rows are its ROMs, counted in the audit rather than in the node table.
        return int(m_audit->results()[std::size_t(w.node->dat)]
                       .games[std::size_t(w.node->game)]
                       .roms.size());
    case Kind::Group:
        return int(group_items(*w.node).size());
    default:
        return 0;
    }
}

int AuditModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

AuditModel::Kind AuditModel::kind(const QModelIndex& index) const {
    if (!index.isValid()) return Kind::Root;
    const Where w = where(index);
    if (w.node) return w.node->kind;
    // Without a node, the row is a ROM when its parent is a game and a group's file otherwise.
    return w.parent->kind == Kind::Game ? Kind::Rom : Kind::Item;
}

const GameAudit* AuditModel::game(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Where w = where(index);
    if (!w.node || w.node->kind != Kind::Game) return nullptr;
    // The game node keeps the DAT and game numbers that index the audit's results.
    return &m_audit->results()[std::size_t(w.node->dat)].games[std::size_t(w.node->game)];
}

const RomAudit* AuditModel::rom(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Where w = where(index);
    // A ROM row has no node and sits under a game node; its row number is its index in that game's
    // roms.
    if (w.node || w.parent->kind != Kind::Game) return nullptr;
    return &m_audit->results()[std::size_t(w.parent->dat)]
                .games[std::size_t(w.parent->game)]
                .roms[std::size_t(w.row)];
}

const AuditItem* AuditModel::item(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Where w = where(index);
    if (w.node || w.parent->kind != Kind::Group) return nullptr;
    // The unknown and damaged groups share this path; group_items picks the list by the group's
    // flag.
    return group_items(*w.parent)[std::size_t(w.row)];
}

bool AuditModel::in_damaged_group(const QModelIndex& index) const {
    if (!index.isValid()) return false;
    const Where w = where(index);
    // True for the damaged group's own row as well as for each of its files.
    if (w.node) return w.node->kind == Kind::Group && w.node->damaged;
    return w.parent->kind == Kind::Group && w.parent->damaged;
}

const std::vector<const AuditItem*>& AuditModel::group_items(const Node& group) const {
    return group.damaged ? m_damaged : m_unknown;
}

QString AuditModel::file_on_disk(const QModelIndex& index) const {
    const AuditItem* found = nullptr;
    if (const RomAudit* r = rom(index))
        found = r->status != RomStatus::Missing ? r->where : nullptr;
    else
        found = item(index);
    if (!found) return {};
    // A file inside an archive gives the archive, which is what exists on the disk.
    return found->archive.isEmpty() ? found->location : found->archive;
}

AuditModel::Tone AuditModel::tone(const QModelIndex& index) const {
    if (const GameAudit* g = game(index)) {
        switch (g->status) {
        case GameStatus::Complete:
            return Tone::Good;
        case GameStatus::CompleteElsewhere:
        case GameStatus::Partial:
            return Tone::Warn;
        case GameStatus::Missing:
            return Tone::Bad;
        case GameStatus::NothingToFind:
            return Tone::Unknown; // grey, as the ROMs nobody dumped below it
        }
    }
    if (const RomAudit* r = rom(index)) {
        switch (r->status) {
        case RomStatus::Found:
            return Tone::Good;
        case RomStatus::Loose:
        case RomStatus::Misnamed:
            return Tone::Warn;
        case RomStatus::Missing:
            // A bad or missing dump is not looked for: its absence is no fault.
            return r->expected ? Tone::Bad : Tone::Unknown;
        }
    }
    // A DAT is good when every game is complete or has nothing to find: 10 games with 7 complete
    // and 3 with nothing to find is good; with one of those 3 partial instead it is warn; with
    // none complete or partial, bad.
    if (kind(index) == Kind::Dat) {
        const DatAudit& d = m_audit->results()[std::size_t(where(index).node->dat)];
        if (d.complete + d.nothing == int(d.games.size())) return Tone::Good;
        return d.complete + d.partial > 0 ? Tone::Warn : Tone::Bad;
    }
    // What is left is a group or a group's file: red for damaged, grey for unknown.
    return in_damaged_group(index) ? Tone::Bad : Tone::Unknown;
}

QString AuditModel::text(const QModelIndex& index, int column) const {
    // Each lookup is made once; for any index at most one of g, r and i is set.
    const GameAudit* g = game(index);
    const RomAudit* r = rom(index);
    const AuditItem* i = item(index);
    const Kind k = kind(index);
    switch (column) {
    case Name:
        if (g) return g->game->name;
        if (r) return r->rom->name;
        // A file with no name of its own is named after the last part of its location.
        if (i) return i->name.isEmpty() ? file_part(i->location) : i->name;
        if (k == Kind::Dat)
            return m_audit->results()[std::size_t(where(index).node->dat)].dat->name;
        // Only a group row gets here: every other kind has returned above.
        return in_damaged_group(index) ? QStringLiteral("Damaged files")
                                       : QStringLiteral("Unknown files");
    case Status:
        if (g) {
            switch (g->status) {
            case GameStatus::Complete:
                return QStringLiteral("Complete");
            case GameStatus::CompleteElsewhere:
                return QStringLiteral("Complete elsewhere");
            case GameStatus::Partial:
                // For example "Partial (3 of 5)".
                return QStringLiteral("Partial (%1 of %2)").arg(g->found).arg(g->of);
            case GameStatus::Missing:
                return QStringLiteral("Missing");
            case GameStatus::NothingToFind:
                return QStringLiteral("Nothing to find");
            }
        }
        if (r) {
            switch (r->status) {
            case RomStatus::Found:
                return QStringLiteral("Found");
            case RomStatus::Loose:
                return QStringLiteral("Loose");
            case RomStatus::Misnamed:
                return QStringLiteral("Misnamed");
            case RomStatus::Missing:
                if (r->expected) return QStringLiteral("Missing");
                // A ROM not expected is one the DAT lists as no dump or bad dump; any status other
                // than NoDump reads as bad dump.
                return r->rom->status == DatRom::Status::NoDump
                           ? QStringLiteral("Not needed (no dump)")
                           : QStringLiteral("Not needed (bad dump)");
            }
        }
        if (i)
            return in_damaged_group(index) ? QStringLiteral("Damaged") : QStringLiteral("Unknown");
        if (k == Kind::Dat) {
            const DatAudit& d = m_audit->results()[std::size_t(where(index).node->dat)];
            // Games with nothing to find are left out of the total: 10 games, 2 with nothing to
            // find and 6 complete read "6 of 8 complete".
            return QStringLiteral("%1 of %2 complete")
                .arg(QString::number(d.complete),
                     QString::number(d.games.size() - std::size_t(d.nothing)));
        }
        {
            const int files = rowCount(index.siblingAtColumn(0)); // only column 0 has rows below
            return files == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(files);
        }
    case Family:
        // Where a set stands among its family: a clone's parent, a BIOS, a device; in a merged
        // set, the clone a ROM is of.
        if (g) {
            // Clone comes before BIOS and device, so a set that is both shows only its parent.
            if (!g->game->cloneof.isEmpty()) return QStringLiteral("Clone of ") + g->game->cloneof;
            if (g->game->isbios) return QStringLiteral("BIOS");
            if (g->game->isdevice) return QStringLiteral("Device");
            return {};
        }
        if (r && !r->rom->from.isEmpty()) return QStringLiteral("Of clone ") + r->rom->from;
        return {};
    case Size:
        if (r) return size_text(r->rom->size);
        if (i) return size_text(i->size);
        if (g) {
            std::int64_t sum = 0;
            for (const RomAudit& each : g->roms)
                sum += std::max<std::int64_t>(each.rom->size, 0);
            return size_text(sum);
        }
        return {};
    case Crc:
        if (r) return crc_text(r->rom->crc);
        if (i) return crc_text(i->crc);
        return {};
    case Sha1:
        if (r) return hex(r->rom->sha1);
        if (i) return hex(i->sha1);
        return {};
    case Location:
        if (r) {
            // A ROM that was not found has no location.
            if (!r->where) return QString();
            // Said as the reports say it: the ROM is the data after the file's header.
            return r->header_removed ? r->where->location + QStringLiteral(" (header removed)")
                                     : r->where->location;
        }
        if (i) return i->location;
        if (g) {
            QString place;
            for (const RomAudit& each : g->roms) {
                if (!each.where) continue;
                const QString here = place_of(*each.where);
                if (!place.isEmpty() && place != here) return {}; // spread over several places
                place = here;
            }
            // Empty as well when none of the game's ROMs was found.
            return place;
        }
        return {};
    default:
        return {};
    }
}

// The proxy sorts on this role; columns with no key of their own sort by their display text.
QVariant AuditModel::sort_key(const QModelIndex& index, int column) const {
    const GameAudit* g = game(index);
    const RomAudit* r = rom(index);
    const AuditItem* i = item(index);
    switch (column) {
    case Status:
        // By how far from complete: complete first, missing last.
        if (g) return int(g->status) * 1000 - (g->of ? 999 * g->found / g->of : 0);
        // Doubled so a ROM not expected sorts just after the expected ones of the same status,
        // still before the next status.
        if (r) return int(r->status) * 2 + (r->expected ? 0 : 1);
        // Rows with no status key tie at 0.
        return 0;
    case Size:
        if (r) return qlonglong(r->rom->size);
        if (i) return qlonglong(i->size);
        if (g) {
            qlonglong sum = 0;
            for (const RomAudit& each : g->roms)
                sum += std::max<std::int64_t>(each.rom->size, 0);
            return sum;
        }
        // Puts rows without a size before a size of 0 in ascending order.
        return qlonglong(-1);
    default:
        return text(index, column);
    }
}

QString AuditModel::status_explained(const QModelIndex& index) const {
    if (const GameAudit* g = game(index)) {
        switch (g->status) {
        case GameStatus::Complete:
            return QStringLiteral("Every ROM is where it belongs: in the game's archive, under "
                                  "its own name");
        case GameStatus::CompleteElsewhere:
            return QStringLiteral("Every ROM was found, but not all where they belong: some are "
                                  "loose or under other names. Rebuild Into Folder puts them in "
                                  "place");
        case GameStatus::Partial:
            return QStringLiteral("Some of its ROMs were found; the others are missing");
        case GameStatus::Missing:
            return QStringLiteral("None of its ROMs was found");
        case GameStatus::NothingToFind:
            return QStringLiteral("None of its ROMs can be looked for: never dumped, or listed "
                                  "without a checksum");
        }
    }
    if (const RomAudit* r = rom(index)) {
        switch (r->status) {
        case RomStatus::Found:
            return QStringLiteral("In its game's archive under its own name (or where the "
                                  "layout puts it)");
        case RomStatus::Loose:
            return QStringLiteral("Found as a file of its own under its own name, but not in "
                                  "its game's archive");
        case RomStatus::Misnamed:
            return QStringLiteral("Found, but under another name or in another archive");
        case RomStatus::Missing:
            return r->expected ? QStringLiteral("Not found anywhere the audit looked")
                               : QStringLiteral("Not looked for: the DAT says no good dump of "
                                                "it exists");
        }
    }
    if (item(index))
        return in_damaged_group(index)
                   ? QStringLiteral("It cannot be read, or its data fails its own checksum")
                   : QStringLiteral("No DAT of this audit wants it");
    return {};
}

QVariant AuditModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return text(index, column);
    case SortRole:
        return sort_key(index, column);
    case Qt::DecorationRole:
        // Only the name column carries the icon; tone gives some tone for every row, so every row
        // has one.
        if (column == Name) return tone_icon(tone(index));
        return {};
    case Qt::ForegroundRole:
        // The colour follows m_dark, set by the window; the model itself does not watch the
        // palette.
        if (column == Status) return tone_colour(tone(index), m_dark);
        return {};
    case Qt::FontRole:
        if (column == Name && (kind(index) == Kind::Dat || kind(index) == Kind::Group)) {
            // Taken from the application's font so the bold row matches the others in family and
            // size.
            QFont bold = QApplication::font();
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == Size) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case Qt::ToolTipRole:
        // Why an item matched nothing or did not read back; the whole path where it is cut.
        if (const AuditItem* i = item(index); i && column == Status && !i->why.isEmpty())
            return i->why;
        // Otherwise the status cell explains itself; the empty text a DAT or group gets means no
        // tip.
        if (column == Status) return status_explained(index);
        // Long texts the narrow columns cut are given whole as a tip.
        if (column == Location || column == Name || column == Sha1 || column == Family) {
            const QString shown = text(index, column);
            if (!shown.isEmpty()) return shown;
        }
        return {};
    default:
        return {};
    }
}

QVariant AuditModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal header has titles; anything else gets nothing.
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole)
        return int((section == Size ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    // Indexed by Column, so the order of the titles has to match the enum's.
    static const char* const titles[ColumnCount] = {"Name",   "Status", "Family",  "Size",
                                                    "CRC-32", "SHA-1",  "Location"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

void AuditModel::set_dark(bool dark) {
    // Only stored: whoever calls this has to repaint the view for colours already drawn to change.
    m_dark = dark;
}

// ---------------------------------------------------------------------------------------------
// The filter

AuditFilterModel::AuditFilterModel(QObject* parent)
    : QSortFilterProxyModel(parent) {
    // Sorting reads sort_key rather than the display text, so sizes sort as numbers and statuses
    // by how complete they are.
    setSortRole(AuditModel::SortRole);
    // Reaches only the text keys, such as names and locations.
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

const AuditModel* AuditFilterModel::audit_model() const {
    return static_cast<const AuditModel*>(sourceModel());
}

void AuditFilterModel::set_show(Show show) {
    // The same choice again does nothing; any other choice filters every row anew.
    if (show == m_show) return;
    m_show = show;
    invalidateFilter();
}

bool AuditFilterModel::shows_game(const GameAudit& game) const {
    switch (m_show) {
    case Show::All:
        return true;
    case Show::Complete:
        return game.status == GameStatus::Complete;
    case Show::CompleteElsewhere:
        return game.status == GameStatus::CompleteElsewhere;
    case Show::Partial:
        return game.status == GameStatus::Partial;
    case Show::Missing:
        return game.status == GameStatus::Missing;
    case Show::Unknown:
    // These choices show only a group, never a game.
    case Show::Damaged:
        break;
    }
    return false;
}

bool AuditFilterModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    const AuditModel* m = audit_model();
    const QModelIndex row = m->index(source_row, 0, source_parent);
    switch (m->kind(row)) {
    case Kind::Dat:
        // Under any other choice a DAT row stays only when at least one of its games passes, so no
        // empty DAT rows are left; the games themselves are still checked one by one when the
        // proxy reaches them.
        if (m_show == Show::All) return true;
        for (int r = 0; r < m->rowCount(row); ++r)
            if (shows_game(*m->game(m->index(r, 0, row)))) return true;
        return false;
    case Kind::Game:
        return shows_game(*m->game(row));
    case Kind::Group:
        // The unknown group shows under All or Unknown, the damaged one under All or Damaged.
        return m_show == Show::All ||
               m_show == (m->in_damaged_group(row) ? Show::Damaged : Show::Unknown);
    default:
        // A game's ROMs and a group's items come with it.
        return true;
    }
}

bool AuditFilterModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const AuditModel* m = audit_model();
    const bool left_group = m->kind(left) == Kind::Group;
    const bool right_group = m->kind(right) == Kind::Group;
    // A descending sort asks lessThan(right, left): the answer is turned round for it so that the
    // groups stay below the games, unknown files above damaged ones.
    const bool descending = sortOrder() == Qt::DescendingOrder;
    // Two groups keep the model's order, unknown before damaged, whichever way the sort runs.
    if (left_group && right_group) return (left.row() < right.row()) != descending;
    // A group against a game is never less when ascending and always less when descending, which
    // in both orders places the group below every game.
    if (left_group != right_group) return left_group == descending;
    // Everything else compares the SortRole keys set in the constructor.
    return QSortFilterProxyModel::lessThan(left, right);
}

// ---------------------------------------------------------------------------------------------
// The window

frmAudit::frmAudit(std::shared_ptr<const Audit> audit, Dialogs* dialogs, QWidget* parent,
                   SettingsStore* settings)
    : QWidget(parent, Qt::Window)
    , m_audit(std::move(audit))
    , m_settings(settings) {
    setObjectName(QStringLiteral("frmAudit"));
    setWindowTitle(QStringLiteral("Audit"));
    setWindowIcon(program_icon());
    // One window per audit: closing it lets the audit go.
    setAttribute(Qt::WA_DeleteOnClose);
    // Dialogs given from outside are used as they are; otherwise the window makes its own and owns
    // them for its life.
    if (dialogs) {
        m_dialogs = dialogs;
    } else {
        m_own_dialogs = std::make_unique<QtDialogs>(this);
        m_dialogs = m_own_dialogs.get();
    }
    // The widgets have to exist before they can be named for screen readers.
    build();
    name_for_screen_readers(*this);
}

frmAudit::~frmAudit() = default;

void frmAudit::show_counts() {
    QStringList counts;
    // One summary line per DAT, then one line for the files.
    for (const DatAudit& d : m_audit->results())
        counts << audit_summary(d);
    // Counted over every DAT: a file is unknown only when no DAT has it.
    QString files = QStringLiteral("%1 unknown, %2 damaged files")
                        .arg(m_audit->unknown().size())
                        .arg(m_audit->damaged().size());
    if (const qsizetype unreadable = m_audit->unreadable().size(); unreadable > 0)
        files += QStringLiteral("; %1 %2 could not be read (the log names them)")
                     .arg(unreadable)
                     .arg(unreadable == 1 ? QStringLiteral("path") : QStringLiteral("paths"));
    counts << files;
    // The label is plain text, set in build, so DAT names show as they are.
    lblAuditCounts->setText(counts.join(u'\n'));
}

void frmAudit::set_audit(std::shared_ptr<const Audit> audit) {
    m_audit = std::move(audit);
    {
        // The audit's layout, shown without laying it out again.
        const QSignalBlocker quiet(cmbAuditLayout);
        show_layout(cmbAuditLayout, m_audit->request().filters.merge);
    }
    // An open rebuild window is kept on the same audit.
    if (m_rebuild) m_rebuild->set_audit(m_audit);
    show_counts();
    // The new model is attached to the proxy before the old one is deleted, so the proxy never
    // points at a deleted model.
    AuditModel* old = m_model;
    m_model = new AuditModel(m_audit, this);
    m_model->set_dark(is_dark(palette()));
    m_proxy->setSourceModel(m_model);
    delete old;
}

// Another layout: the DATs' sets made anew and the files found matched again; nothing is read.
void frmAudit::apply_layout() {
    const std::optional<MergeMode> mode = layout_chosen(cmbAuditLayout);
    // Choosing the layout already in use does nothing.
    if (mode == m_audit->request().filters.merge) return;
    // Matching again takes a moment on a DAT of tens of thousands of sets.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Works on a copy: the audit shared with the rebuild window and any other holder is left as it
    // is, and set_audit swaps the copy in.
    auto laid_out = std::make_shared<Audit>(*m_audit);
    DatFilters filters = m_audit->request().filters;
    filters.merge = mode;
    laid_out->relayout(filters);
    set_audit(std::move(laid_out));
    // Restored only after set_audit has built the new model, so the wait cursor covers rebuilding
    // the tree as well.
    QApplication::restoreOverrideCursor();
}

void frmAudit::rebuild_into_folder() {
    // Made once and kept as a child; later calls bring the same window forward, and its signals
    // are connected only once.
    if (!m_rebuild) {
        m_rebuild = new frmRebuild(m_audit, *m_dialogs, this, m_settings);
        // A rebuild that audits again hands its new audit back here.
        connect(m_rebuild, &frmRebuild::audited, this, &frmAudit::set_audit);
        connect(m_rebuild, &frmRebuild::logged, this, &frmAudit::rebuild_logged);
        connect(m_rebuild, &frmRebuild::files_changed, this, &frmAudit::files_changed);
    }
    m_rebuild->show();
    m_rebuild->raise();
    m_rebuild->activateWindow();
}

void frmAudit::build() {
    lblAuditCounts = named(new QLabel(this), "lblAuditCounts");
    lblAuditCounts->setTextFormat(Qt::PlainText); // DAT names may hold '<'
    lblAuditCounts->setWordWrap(true);
    lblAuditCounts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    show_counts();

    lblAuditFilter = named(new QLabel(QStringLiteral("&Show:"), this), "lblAuditFilter");
    cmbAuditFilter = named(new QComboBox(this), "cmbAuditFilter");
    // The texts are added before the box is connected, so selecting the first item reaches no
    // slot; apply_filter is called by hand at the end of build.
    for (const Choice& c : kChoices)
        cmbAuditFilter->addItem(QString::fromLatin1(c.text));
    cmbAuditFilter->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lblAuditFilter->setBuddy(cmbAuditFilter);
    lblAuditLayout = named(new QLabel(QStringLiteral("&Layout:"), this), "lblAuditLayout");
    cmbAuditLayout = named(new QComboBox(this), "cmbAuditLayout");
    fill_layout_choice(cmbAuditLayout);
    show_layout(cmbAuditLayout, m_audit->request().filters.merge);
    lblAuditLayout->setBuddy(cmbAuditLayout);

    m_model = new AuditModel(m_audit, this);
    m_model->set_dark(is_dark(palette()));
    m_proxy = new AuditFilterModel(this);
    m_proxy->setSourceModel(m_model);
    tvwAudit = named(new QTreeView(this), "tvwAudit");
    tvwAudit->setModel(m_proxy);
    // Rows of one height let the view lay out 100,000 rows without asking each for its size.
    tvwAudit->setUniformRowHeights(true);
    tvwAudit->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvwAudit->setSelectionMode(QAbstractItemView::SingleSelection);
    tvwAudit->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvwAudit->setAllColumnsShowFocus(true);
    tvwAudit->setAlternatingRowColors(true);
    // Paths and ROM names keep their ends (the file name, the region and revision) when cut.
    tvwAudit->setTextElideMode(Qt::ElideMiddle);
    // The DAT's own order until a column is clicked; a third click goes back to it.
    tvwAudit->header()->setSortIndicator(-1, Qt::AscendingOrder);
    tvwAudit->header()->setSortIndicatorClearable(true);
    tvwAudit->setSortingEnabled(true);
    tvwAudit->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Needs the model in place, since the column titles are measured from it.
    fit_columns();

    cmdSaveReport =
        named(new QPushButton(QStringLiteral("Save &Report..."), this), "cmdSaveReport");
    cmdSaveFixdat =
        named(new QPushButton(QStringLiteral("Save &Fixdat..."), this), "cmdSaveFixdat");
    cmdAuditRebuild = named(new QPushButton(QStringLiteral("Rebuild &Into Folder..."), this),
                            "cmdAuditRebuild");
    cmdAuditRebuild->setToolTip(QStringLiteral(
        "Build the games into a folder, one archive each, from where their ROMs lie"));
    cmdAuditClose = named(new QPushButton(QStringLiteral("Close"), this), "cmdAuditClose");
    cmdSaveReport->setToolTip(
        QStringLiteral("A CSV file with a row for every ROM and every unknown or damaged file"));
    cmdSaveFixdat->setToolTip(
        QStringLiteral("A DAT file of the games not complete, with only the ROMs they lack"));

    auto* filter_row = new QHBoxLayout;
    filter_row->addWidget(lblAuditFilter);
    filter_row->addWidget(cmbAuditFilter);
    // A gap of two average characters between the filter and the layout choice.
    filter_row->addSpacing(fontMetrics().averageCharWidth() * 2);
    filter_row->addWidget(lblAuditLayout);
    filter_row->addWidget(cmbAuditLayout);
    filter_row->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdSaveReport);
    buttons->addWidget(cmdSaveFixdat);
    buttons->addWidget(cmdAuditRebuild);
    buttons->addStretch(1);
    buttons->addWidget(cmdAuditClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblAuditCounts);
    layout->addLayout(filter_row);
    // The tree takes all the height left over.
    layout->addWidget(tvwAudit, 1);
    layout->addLayout(buttons);

    // The keyboard goes from the filter to the list and on to the buttons.
    setTabOrder(cmbAuditFilter, cmbAuditLayout);
    setTabOrder(cmbAuditLayout, tvwAudit);
    setTabOrder(tvwAudit, cmdSaveReport);
    setTabOrder(cmdSaveReport, cmdSaveFixdat);
    setTabOrder(cmdSaveFixdat, cmdAuditRebuild);
    setTabOrder(cmdAuditRebuild, cmdAuditClose);

    connect(cmbAuditFilter, &QComboBox::currentIndexChanged, this, &frmAudit::apply_filter);
    connect(cmbAuditLayout, &QComboBox::currentIndexChanged, this, &frmAudit::apply_layout);
    // Enter and a double-click both come as `activated`.
    connect(tvwAudit, &QAbstractItemView::activated, this, &frmAudit::on_activated);
    connect(cmdSaveReport, &QPushButton::clicked, this, &frmAudit::save_report);
    connect(cmdSaveFixdat, &QPushButton::clicked, this, &frmAudit::save_fixdat);
    connect(cmdAuditRebuild, &QPushButton::clicked, this, &frmAudit::rebuild_into_folder);
    connect(cmdAuditClose, &QPushButton::clicked, this, &QWidget::close);

    // Shows every row and opens the DAT rows.
    apply_filter(0);
    tvwAudit->setFocus();

    // Every column in view, the location with room for a path of some length, within the screen.
    int width = 0;
    // All columns before Location, which is the last one, then room for about 48 characters of
    // path and the scroll bar.
    for (int c = 0; c < AuditModel::Location; ++c)
        width += tvwAudit->header()->sectionSize(c);
    width +=
        fontMetrics().averageCharWidth() * 48 + tvwAudit->verticalScrollBar()->sizeHint().width();
    const QMargins margins = layout->contentsMargins();
    // About 46 text lines high.
    QSize size(width + margins.left() + margins.right() + 2 * tvwAudit->frameWidth(),
               fontMetrics().height() * 46);
    if (const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
}

void frmAudit::fit_columns() {
    // From the font rather than from the rows: measuring 100,000 rows would take longer than the
    // audit's own matching.
    const QFontMetrics fm(tvwAudit->font());
    const QFontMetrics header_fm(tvwAudit->header()->font());
    // Room for the cell's margins and, on the header, the sort arrow.
    const int pad = fm.horizontalAdvance(u'M') + 16;
    int hex_digit = 0;
    // Digits can differ in width in a proportional font; the widest one is taken so every CRC and
    // SHA-1 fits.
    for (QChar c : QStringLiteral("0123456789abcdef"))
        hex_digit = std::max(hex_digit, fm.horizontalAdvance(c));
    const auto fit = [&](int column, int content) {
        // A column is never narrower than its title.
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        tvwAudit->header()->resizeSection(
            column, std::max(content, header_fm.horizontalAdvance(title)) + pad);
    };
    const int icon = tvwAudit->style()->pixelMetric(QStyle::PM_SmallIconSize);
    // Game names of a usual length whole; a DAT's row (in bold) whole unless its name is long.
    int name = fm.averageCharWidth() * 34;
    QFont bold = tvwAudit->font();
    bold.setBold(true);
    const QFontMetrics bold_fm(bold);
    const bool several = m_audit->results().size() > 1;
    if (several)
        for (const DatAudit& d : m_audit->results())
            name = std::max(
                name, std::min(bold_fm.horizontalAdvance(d.dat->name), fm.averageCharWidth() * 50));
    // Room for the icon and one indentation per level: three with DAT rows (DAT, game, ROM), two
    // without.
    fit(AuditModel::Name, name + icon + tvwAudit->indentation() * (several ? 3 : 2));
    int status = 0;
    // Sample texts: the longest statuses, with the partial count sized for two digits on each
    // side.
    for (const char* s : {"Complete elsewhere", "Partial (88 of 88)", "Not needed (bad dump)"})
        status = std::max(status, fm.horizontalAdvance(QString::fromLatin1(s)));
    fit(AuditModel::Status, status);
    fit(AuditModel::Family, fm.horizontalAdvance(QStringLiteral("Clone of ")) +
                                fm.averageCharWidth() * 18);
    // A ten-digit size with the locale's grouping, so sizes of up to ten digits fit.
    fit(AuditModel::Size, fm.horizontalAdvance(QLocale().toString(qlonglong(8888888888))));
    // 8 digits for a CRC-32, 40 for a SHA-1.
    fit(AuditModel::Crc, hex_digit * 8);
    fit(AuditModel::Sha1, hex_digit * 40);
}

void frmAudit::apply_filter(int choice) {
    // The box reports -1 when it has no current item; any index outside the table is ignored.
    if (choice < 0 || choice >= int(std::size(kChoices))) return;
    m_proxy->set_show(kChoices[choice].show);
    // With several DATs their rows open, so the games show at once.
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        const QModelIndex row = m_proxy->index(r, 0);
        if (m_model->kind(m_proxy->mapToSource(row)) == AuditModel::Kind::Dat)
            tvwAudit->expand(row);
    }
    // A current row is set only when there is none, so the keyboard has somewhere to start; an
    // existing valid current row is not moved.
    if (!tvwAudit->currentIndex().isValid() && m_proxy->rowCount() > 0)
        tvwAudit->setCurrentIndex(m_proxy->index(0, 0));
}

void frmAudit::on_activated(const QModelIndex& proxy_index) {
    // The proxy index is mapped back first: the model knows only its own rows.
    const QString file = m_model->file_on_disk(m_proxy->mapToSource(proxy_index));
    // A game, a group or a ROM that was not found has nothing on the disk to show.
    if (file.isEmpty()) return;
    Q_EMIT reveal_requested(file);
}

QString frmAudit::start_file(const QString& suffix) const {
    // Beside the (first) DAT, named after it.
    const std::vector<Dat>& dats = m_audit->dats();
    // With no DAT there is no start file at all.
    if (dats.empty()) return {};
    QString name = dats.size() == 1 ? dats.front().name : QStringLiteral("Audit");
    // Characters a file name cannot hold are removed; a name made only of them falls back to
    // "Audit".
    strip_invalid_chars(name);
    if (name.isEmpty()) name = QStringLiteral("Audit");
    // With one DAT named "Arcade" at /dats/a.dat and the suffix " (audit).csv", this gives
    // /dats/Arcade (audit).csv.
    return QFileInfo(dats.front().path).absoluteDir().filePath(name + suffix);
}

void frmAudit::save(const QString& title, const QString& filter, const QString& start,
                    const std::function<Result(const QString&)>& write, const QString& what) {
    // A cancelled dialog gives nothing or an empty name; either stops here.
    const std::optional<QString> file = m_dialogs->save_file(title, filter, start);
    if (!file || file->isEmpty()) return;
    // The file dialogs of this program do not ask before replacing a file: asked here.
    if (QFileInfo::exists(*file) &&
        m_dialogs->message_box(
            QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(*file),
            QStringLiteral("Audit"), MsgIcon::Question, MsgButtons::YesNo) != Answer::Yes)
        return;
    // The write runs only after the file was chosen and any replacement agreed; its failure reason
    // is shown to the user.
    if (const Result r = write(*file); !r.ok())
        m_dialogs->message_box(QStringLiteral("The %1 could not be saved.\n\n%2").arg(what, r.why),
                               QStringLiteral("Audit"), MsgIcon::Exclamation, MsgButtons::Ok);
}

void frmAudit::save_report() {
    save(
        QStringLiteral("Save the Audit Report"), QStringLiteral("CSV Files|*.csv"),
        start_file(QStringLiteral(" (audit).csv")),
        [this](const QString& path) { return write_audit_csv(path, *m_audit); },
        QStringLiteral("report"));
}

void frmAudit::save_fixdat() {
    if (m_audit->results().size() > 1) {
        // Several DATs: a fixdat each, named after it, in a folder the user names.
        const std::optional<QString> folder = m_dialogs->browse_for_folder(
            QStringLiteral("Select the folder for the fixdats, one per DAT not complete."),
            QFileInfo(m_audit->dats().front().path).absolutePath());
        if (!folder || folder->isEmpty()) return;
        // The fixdats to write, one per DAT not complete; an empty list means every DAT is
        // complete.
        const auto files = fixdat_files(*folder, *m_audit);
        if (files.empty()) {
            m_dialogs->message_box(QStringLiteral("Every DAT is complete: there is no fixdat to "
                                                  "save."),
                                   QStringLiteral("Audit"), MsgIcon::Information, MsgButtons::Ok);
            return;
        }
        QStringList there;
        // Only file names are listed in the question, since they all sit in the chosen folder.
        for (const auto& [path, d] : files)
            if (QFileInfo::exists(path)) there << file_part(path);
        if (!there.isEmpty() &&
            m_dialogs->message_box(QStringLiteral("%1 already %2 in %3.\nDo you want to replace "
                                                  "%4?")
                                       .arg(there.join(QStringLiteral(", ")),
                                            there.size() == 1 ? QStringLiteral("exists")
                                                              : QStringLiteral("exist"),
                                            *folder,
                                            there.size() == 1 ? QStringLiteral("it")
                                                              : QStringLiteral("them")),
                                   QStringLiteral("Audit"), MsgIcon::Question,
                                   MsgButtons::YesNo) != Answer::Yes)
            return;
        // Writing starts only when nothing was there to replace or the user answered yes.
        if (const Result r = write_fixdats(*folder, *m_audit); !r.ok())
            m_dialogs->message_box(QStringLiteral("The fixdats could not be saved.\n\n%1").arg(r.why),
                                   QStringLiteral("Audit"), MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    // A single DAT gets one fixdat through the usual save steps.
    save(
        QStringLiteral("Save the Fixdat"), QStringLiteral("DAT Files|*.dat"),
        start_file(QStringLiteral(" (fixdat).dat")),
        [this](const QString& path) { return write_fixdat(path, *m_audit); },
        QStringLiteral("fixdat"));
}

void frmAudit::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window as it would a dialog (an open drop-down list takes it first).
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void frmAudit::changeEvent(QEvent* event) {
    // A theme switched between light and dark takes the status colours along.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // Checked for null because a palette or style change can arrive before build has made the
        // model and the view.
        if (m_model) m_model->set_dark(is_dark(palette()));
        // set_dark emits nothing, so the viewport is repainted by hand.
        if (tvwAudit) tvwAudit->viewport()->update();
    }
    // Passed on so the base class handles the change as well.
    QWidget::changeEvent(event);
}

} // namespace vt
