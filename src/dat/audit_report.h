#pragma once

#include "common/result.h"
#include "dat/audit.h"

#include <QDate>
#include <QString>
#include <QStringList>

// What an audit found, said in the forms people and scripts read: log lines, JSON lines, a CSV
// report with hash columns, and a fixdat of what is still missing.

namespace vt {

// Per DAT its games ("Have: <game>", "Partial: <game> (k of n)", "Miss: <game>", each misplaced
// ROM as "Misnamed: <location> is <game>/<rom>", each loose copy of a ROM that is in place in its
// game's archive as "Duplicate: <location> (also in <game>.zip)"), then "Unknown: <location>" and
// "Damaged: <location>" for what matched nothing or did not read back, "Cannot read: …" for
// paths that could not be looked at, and per DAT its summary line.
QStringList audit_log_lines(const Audit& audit);
// The same as one JSON object per line ("event": family (what the DAT filters kept and left
// out), game, misnamed, duplicate, unknown, damaged, unreadable, summary).
QStringList audit_json_lines(const Audit& audit);
// "<DAT name>: <c> of <n> games complete, <p> partial, <m> missing; <u> unknown, <d> damaged"
// ("of 1 game complete" for one).
QString audit_summary(const DatAudit& result);
// What the DAT filters did, family by family ("Family <title>: kept <game>; <other>: <why>"),
// names escaped for people; nothing when no game was left out.
QStringList choice_lines(const Audit& audit);
// The same as JSON lines ("event": "family", with "dat", "family", "kept" and "others", each
// other game with "game" and "why"), as audit_json_lines begins.
QStringList choice_json_lines(const Audit& audit);

// CSV (RFC 4180, UTF-8, a header line): dat,game,game_status,rom,size,crc32,sha1,rom_status,
// location — a row per ROM looked for, and a row per unknown or damaged file. Written whole,
// flushed, in place of any file there.
Result write_audit_csv(const QString& path, const Audit& audit);
// A Logiqx DAT of the games not complete, each with only the ROMs still missing, named
// "<DAT name> (fixdat)", its version the day it is made ("20260314"): a fixdat is a snapshot,
// and the version tells an older one from a newer.
Result write_fixdat(const QString& path, const Audit& audit,
                    const QDate& day = QDate::currentDate());
// One fixdat per DAT with a game not complete, "<DAT name> (fixdat).dat" in `folder` (made
// when missing), each dated as write_fixdat's; `written` gets their paths.
Result write_fixdats(const QString& folder, const Audit& audit, QStringList* written = nullptr,
                     const QDate& day = QDate::currentDate());
// The files write_fixdats writes, each with the DAT it is of.
std::vector<std::pair<QString, const DatAudit*>> fixdat_files(const QString& folder,
                                                              const Audit& audit);

} // namespace vt
