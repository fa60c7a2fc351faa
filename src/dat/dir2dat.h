#pragma once

#include "common/cancel.h"
#include "common/result.h"
#include "dat/dat_file.h"

#include <QString>
#include <QStringList>

// A DAT of what is there: the description of a collection as it lies in its folders, to share
// or to compare sets with others.

namespace vt {

// Each archive (at any depth) is a game, its entries the ROMs; each loose file directly in a
// path is a game of one ROM; each folder directly below a path is a game holding the loose
// files below it (named relative to it). A game is named by its path below the path given,
// without the archive's extension. Every ROM with its size, CRC-32, MD5 and SHA-1 (every byte
// read); games and ROMs in the order of their names. Links are not followed. An archive that
// cannot be read, or a name that is not UTF-8 text, ends it, named.
Result dat_of_folders(const QStringList& paths, const QString& name, Dat* dat,
                      const CancelToken& cancel = {});

} // namespace vt
