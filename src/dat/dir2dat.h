#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/dat_file.h"
#include "dat/scan.h"

#include <QString>
#include <QStringList>

// A DAT of what is there: the description of a collection as it lies in its folders, to share
// or to compare sets with others.

namespace vt {

struct DirDatRequest {
    QStringList paths;
    QString name;
    bool use_cache = true; // the hash cache answers for files it knows unchanged
    QString cache_path;    // "" for the default place
};

// Each archive (at any depth) is a game, its entries the ROMs; each loose file directly in a
// path is a game of one ROM; each folder directly below a path is a game holding the loose
// files below it (named relative to it); a CHD image is a disk of the game it lies in. A game
// is named by its path below the path given, without the archive's extension. Every ROM with
// its size, CRC-32, MD5 and SHA-1 (read, or taken from the hash cache); games and ROMs in the
// order of their names. Links are not followed.
//
// What cannot be described is left out and the rest described: a file or archive that cannot be
// read, an archive holding damaged data (the whole archive: a game without one of its ROMs would
// be described wrong), a name that is not UTF-8 text, and what is no file (a link, a FIFO, a
// device), each named in `left_out` as "<path>: why", in the order of their paths. `warnings`
// gets what is said once (a cache that could not be used). A failure (a path not there, a stop)
// describes nothing.
Result dat_of_folders(const DirDatRequest& request, const AuditEvents& events, Dat* dat,
                      QStringList* warnings, QStringList* left_out);

} // namespace vt
