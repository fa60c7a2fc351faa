#include "dat/audit_report.h"

#include "common/disk.h"
#include "common/errors.h"
#include "common/json_line.h"
#include "common/paths.h"
#include "common/shown_text.h"
#include "dat/hashing.h"

#include <QDir>
#include <QJsonArray>
#include <QSet>
#include <QJsonObject>

#include <sys/stat.h>

namespace vt {

namespace {

QString crc_text(std::optional<std::uint32_t> crc) {
    return crc ? QStringLiteral("%1").arg(*crc, 8, 16, QLatin1Char('0')) : QString();
}

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a line break. One that
// a spreadsheet would take for a formula (beginning with '=', '+', '-', '@', a tab or a carriage
// return: a DAT's or a file's name can) gets a leading "'", which spreadsheets read as "text".
QString csv_field(const QString& given) {
    static const QString formula_start = QStringLiteral("=+-@\t\r");
    const QString text =
        !given.isEmpty() && formula_start.contains(given.front()) ? u'\'' + given : given;
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString csv_row(const QStringList& fields) {
    QStringList out;
    for (const QString& f : fields)
        out << csv_field(f);
    return out.join(u',') + QStringLiteral("\r\n");
}

// A name as a log line may hold it: escaped as every line for people escapes names, so that a
// hostile entry name can neither break a line, forge another nor command the terminal.
QString printable(const QString& text) {
    return escaped_name(text);
}

// Loose files holding a ROM that is in place in its game's archive: copies a rebuild without
// --move left beside the archive it built, or that a collection keeps twice.
// (`archive` gets the archive's file name.)
std::vector<const AuditItem*> duplicates(const Audit& audit, const GameAudit& g,
                                         const RomAudit& r, QString* archive) {
    std::vector<const AuditItem*> loose;
    if (r.status != RomStatus::Found) return loose;
    for (const int i : audit.index().candidates(*r.rom)) {
        const AuditItem& item = audit.items()[std::size_t(i)];
        if (!item_holds(item, *r.rom)) continue;
        if (item.archive.isEmpty())
            loose.push_back(&item);
        else if (archive->isEmpty() && item.name == r.rom->name &&
                 base_name(file_part(item.archive)) == g.game->name)
            *archive = file_part(item.archive);
    }
    if (archive->isEmpty()) loose.clear();
    return loose;
}

QString rom_path(const GameAudit& g, const RomAudit& r) {
    return g.game->name + u'/' + r.rom->name;
}

// Where a ROM was found, and whether it is the data after a header there.
QString found_at(const RomAudit& r) {
    if (!r.where) return {};
    return r.header_removed ? r.where->location + QStringLiteral(" (header removed)")
                            : r.where->location;
}

} // namespace

QString audit_summary(const DatAudit& d) {
    // One pass: a name holding "%2" is text, never a place for a number.
    // Games with nothing to find are neither complete nor missing: counted apart.
    const QString line =
        QStringLiteral("%1: %2 of %3 complete, %4 partial, %5; %6 unknown, %7 "
                       "damaged")
            .arg(printable(d.dat->name), QString::number(d.complete),
                 counted(qint64(d.games.size()) - d.nothing, QStringLiteral("game"),
                         QStringLiteral("games")),
                 QString::number(d.partial),
                 d.found_elsewhere == 0
                     ? QStringLiteral("%1 missing").arg(d.missing)
                     : QStringLiteral("%1 missing (%2 found elsewhere)")
                           .arg(QString::number(d.missing), QString::number(d.found_elsewhere)),
                 QString::number(d.unknown), QString::number(d.damaged));
    if (d.nothing == 0) return line;
    return line + QStringLiteral("; ") + QString::number(d.nothing) +
           (d.nothing == 1 ? QStringLiteral(" game has nothing to find")
                           : QStringLiteral(" games have nothing to find"));
}

QStringList audit_log_lines(const Audit& audit) {
    QStringList lines;
    for (const DatAudit& d : audit.results())
        for (const GameAudit& g : d.games) {
            switch (g.status) {
            case GameStatus::Complete:
                lines << QStringLiteral("Have: ") + printable(g.game->name);
                break;
            case GameStatus::CompleteElsewhere:
                lines << (g.set_there() ? QStringLiteral("Have: ") + printable(g.game->name)
                                        : QStringLiteral("Miss: %1 (its ROMs are elsewhere)")
                                              .arg(printable(g.game->name)));
                break;
            case GameStatus::Partial:
                lines << QStringLiteral("Partial: %1 (%2 of %3)")
                             .arg(printable(g.game->name), QString::number(g.found),
                                  QString::number(g.of));
                break;
            case GameStatus::Missing:
                lines << QStringLiteral("Miss: ") + printable(g.game->name);
                break;
            case GameStatus::NothingToFind:
                break; // counted in the summary
            }
            for (const RomAudit& r : g.roms) {
                if (r.status == RomStatus::Misnamed)
                    lines << QStringLiteral("Misnamed: ") + printable(found_at(r)) +
                                 QStringLiteral(" is ") + printable(rom_path(g, r));
                if (r.status == RomStatus::Loose)
                    lines << QStringLiteral("Loose: %1 is %2, not in its game's archive")
                                 .arg(printable(found_at(r)), printable(rom_path(g, r)));
                QString archive;
                for (const AuditItem* copy : duplicates(audit, g, r, &archive))
                    lines << QStringLiteral("Duplicate: %1 (also in %2)")
                                 .arg(printable(copy->location), printable(archive));
            }
        }
    for (const AuditItem* item : audit.unknown())
        lines << QStringLiteral("Unknown: ") + printable(item->location) +
                     (item->why.isEmpty() ? QString() : QStringLiteral(" (") + item->why + u')');
    for (const AuditItem* item : audit.damaged())
        lines << QStringLiteral("Damaged: ") + printable(item->location);
    for (const QString& path : audit.unreadable())
        lines << QStringLiteral("Cannot read: ") + printable(path);
    for (const DatAudit& d : audit.results())
        lines << audit_summary(d);
    return lines;
}

QStringList choice_lines(const Audit& audit) {
    QStringList lines;
    for (const FamilyChoice& choice : audit.choices().families)
        lines << escaped_name(family_line(choice));
    return lines;
}

QStringList choice_json_lines(const Audit& audit) {
    QStringList lines;
    for (const FamilyChoice& choice : audit.choices().families) {
        QJsonArray others;
        for (const auto& [game, why] : choice.others)
            others.append(QJsonObject{{"game", game}, {"why", why}});
        lines << json_line({{"event", "family"},
                            {"dat", choice.dat},
                            {"family", choice.family},
                            {"kept", choice.kept},
                            {"others", others}});
    }
    return lines;
}

QStringList audit_json_lines(const Audit& audit) {
    QStringList lines = choice_json_lines(audit);
    for (const DatAudit& d : audit.results())
        for (const GameAudit& g : d.games) {
            QJsonObject event{{"event", "game"},
                              {"dat", d.dat->name},
                              {"game", g.game->name},
                              {"status", game_status_name(g.status)},
                              {"found", g.found},
                              {"of", g.of}};
            if (!g.game->cloneof.isEmpty()) event.insert("parent", g.game->cloneof);
            // A bad dump found is the best dump there is, and said so.
            const auto bad_dumps =
                std::count_if(g.roms.begin(), g.roms.end(), [](const RomAudit& r) {
                    return r.status != RomStatus::Missing &&
                           r.rom->status == DatRom::Status::BadDump;
                });
            if (bad_dumps > 0) event.insert("bad_dumps", int(bad_dumps));
            // ROMs found as the data after a header (the DAT lists them without it).
            const auto headers_removed = std::count_if(
                g.roms.begin(), g.roms.end(), [](const RomAudit& r) { return r.header_removed; });
            if (headers_removed > 0) event.insert("header_removed", int(headers_removed));
            lines << json_line(event);
            for (const RomAudit& r : g.roms) {
                if (r.status == RomStatus::Misnamed || r.status == RomStatus::Loose) {
                    QJsonObject misnamed{{"event", QString::fromLatin1(rom_status_name(r.status))},
                                         {"dat", d.dat->name},
                                         {"game", g.game->name},
                                         {"rom", r.rom->name},
                                         {"location", r.where->location}};
                    if (r.header_removed) misnamed.insert("header_removed", true);
                    lines << json_line(misnamed);
                }
                QString archive;
                for (const AuditItem* copy : duplicates(audit, g, r, &archive))
                    lines << json_line({{"event", "duplicate"},
                                        {"dat", d.dat->name},
                                        {"game", g.game->name},
                                        {"rom", r.rom->name},
                                        {"location", copy->location},
                                        {"also_in", archive}});
            }
        }
    for (const AuditItem* item : audit.unknown()) {
        QJsonObject o{{"event", "unknown"}, {"location", item->location}};
        if (item->size >= 0) o.insert("size", double(item->size));
        if (item->crc) o.insert("crc32", crc_text(item->crc));
        if (!item->sha1.isEmpty()) o.insert("sha1", hex(item->sha1));
        if (!item->why.isEmpty()) o.insert("why", item->why);
        lines << json_line(o);
    }
    for (const AuditItem* item : audit.damaged())
        lines << json_line(
            {{"event", "damaged"}, {"location", item->location}, {"why", item->why}});
    for (const QString& path : audit.unreadable())
        lines << json_line({{"event", "unreadable"}, {"path", path}});
    // What the DAT folders held besides DATs: nothing wrong (the log is silent), but listed
    // for whoever wonders why a file there was not taken.
    for (const QString& path : audit.dats_passed_over())
        lines << json_line({{"event", "skipped"}, {"path", path}});
    for (const DatAudit& d : audit.results()) {
        QJsonObject summary{{"event", "summary"},
                            {"dat", d.dat->name},
                            {"games", int(d.games.size())},
                            {"complete", d.complete},
                            {"partial", d.partial},
                            {"missing", d.missing},
                            {"found_elsewhere", d.found_elsewhere},
                            {"unknown", d.unknown},
                            {"damaged", d.damaged},
                            {"layout", d.dat->layout}};
        // Where in a DAT folder it was found (two DATs of one name in two folders told apart).
        if (!d.dat->folder.isEmpty()) summary.insert("folder", d.dat->folder);
        lines << json_line(summary);
    }
    return lines;
}

namespace {

// A report or a fixdat never takes the place of what the audit read: a DAT of it (a fixdat
// named as its DAT, or as any DAT a folder of them held) or a file of the collection (a report
// named as a ROM). Files are told apart as the system tells them, however they are spelled: a
// link is followed, what it leads to is what would be lost to a reader of that name.
Result refuse_what_was_read(const QString& path, const Audit& audit) {
    const std::optional<FileStamp> target = stamp_of(path);
    if (!target) return {};
    QStringList dats = audit.request().dats + audit.dat_files();
    for (const Dat& d : audit.dats_read())
        dats << d.path;
    for (const QString& dat : std::as_const(dats)) {
        const std::optional<FileStamp> read = stamp_of(dat);
        if (read && read->same_file(*target))
            return Result::failure(kPathFileAccessError,
                                   path + QStringLiteral(": it is a DAT this audit read; it was "
                                                         "not written over"));
    }
    if (audit.scanned_file(FileId(quint64(target->device), quint64(target->inode))))
        return Result::failure(kPathFileAccessError,
                               path + QStringLiteral(": it is a file of the collection this audit "
                                                     "read; it was not written over"));
    return {};
}

} // namespace

Result write_audit_csv(const QString& path, const Audit& audit) {
    if (Result r = refuse_what_was_read(path, audit); !r.ok()) return r;
    QString text = csv_row(
        {"dat", "game", "game_status", "rom", "size", "crc32", "sha1", "rom_status", "location"});
    for (const DatAudit& d : audit.results())
        for (const GameAudit& g : d.games)
            for (const RomAudit& r : g.roms) {
                // ROMs no one can have (bad or no dumps) are listed only where one was found.
                if (!r.expected && r.status == RomStatus::Missing) continue;
                text += csv_row({d.dat->name, g.game->name, game_status_name(g.status), r.rom->name,
                                 r.rom->size >= 0 ? QString::number(r.rom->size) : QString(),
                                 crc_text(r.rom->crc), hex(r.rom->sha1), rom_status_name(r.status),
                                 found_at(r)});
            }
    const auto item_row = [&](const AuditItem* item, const char* status) {
        text += csv_row({QString(), QString(), QString(), item->name,
                         item->size >= 0 ? QString::number(item->size) : QString(),
                         crc_text(item->crc), hex(item->sha1), status, item->location});
    };
    for (const AuditItem* item : audit.unknown())
        item_row(item, "unknown");
    for (const AuditItem* item : audit.damaged())
        item_row(item, "damaged");
    return write_whole_file(path, text.toUtf8());
}

namespace {

// The games of these DATs not complete, each with only its ROMs still missing.
Dat fixdat_of(const std::vector<const DatAudit*>& results, const QDate& day) {
    Dat fix;
    QStringList names;
    for (const DatAudit* each : results) {
        const DatAudit& d = *each;
        names << d.dat->name;
        for (const GameAudit& g : d.games) {
            if (g.found == g.of) continue;
            DatGame game;
            game.name = g.game->name;
            game.description = g.game->description;
            game.cloneof = g.game->cloneof;
            for (const RomAudit& r : g.roms)
                if (r.expected && r.status == RomStatus::Missing) game.roms.push_back(*r.rom);
            fix.games.push_back(std::move(game));
        }
    }
    fix.name = names.join(QStringLiteral(", ")) + QStringLiteral(" (fixdat)");
    fix.description = fix.name;
    fix.version = day.toString(QStringLiteral("yyyyMMdd"));
    return fix;
}

} // namespace

Result write_fixdat(const QString& path, const Audit& audit, const QDate& day) {
    if (Result r = refuse_what_was_read(path, audit); !r.ok()) return r;
    std::vector<const DatAudit*> all;
    for (const DatAudit& d : audit.results())
        all.push_back(&d);
    return write_logiqx(path, fixdat_of(all, day));
}

std::vector<std::pair<QString, const DatAudit*>> fixdat_files(const QString& folder,
                                                              const Audit& audit) {
    std::vector<std::pair<QString, const DatAudit*>> out;
    QSet<QString> taken;
    for (const DatAudit& d : audit.results()) {
        // (A set found only elsewhere lacks no data: a rebuild makes it.)
        if (d.partial == 0 && d.missing == d.found_elsewhere) continue;
        // "<DAT name> (fixdat).dat", "(fixdat 2)" for a second DAT of that name; a long name
        // shortened to leave room for the rest.
        const QString base =
            file_name_for(d.dat->name, kNameBytes - 24) + QStringLiteral(" (fixdat");
        QString name = base + QStringLiteral(").dat");
        for (int n = 2; taken.contains(name.toCaseFolded()); ++n)
            name = base + QStringLiteral(" %1).dat").arg(n);
        taken.insert(name.toCaseFolded());
        out.push_back({with_backslash(folder) + name, &d});
    }
    return out;
}

Result write_fixdats(const QString& folder, const Audit& audit, QStringList* written,
                     const QDate& day) {
    if (!QDir().mkpath(folder))
        return Result::failure(kPathFileAccessError,
                               folder + QStringLiteral(": the folder cannot be made"));
    for (const auto& [path, d] : fixdat_files(folder, audit)) {
        if (Result r = refuse_what_was_read(path, audit); !r.ok()) return r;
        if (Result r = write_logiqx(path, fixdat_of({d}, day)); !r.ok()) return r;
        if (written) *written << path;
    }
    return {};
}

} // namespace vt
