#pragma once

#include "common/errors.h"
#include "common/file_system.h"
#include "support/archive_fixtures.h"

#include <QDir>
#include <QStringList>

#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace vt::test {

// Every entry of a folder, hidden ones included, sorted by name.
inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The contents of every file in a folder: nothing was lost when they are all still there.
inline std::multiset<QByteArray> contents(const QString& folder) {
    std::multiset<QByteArray> out;
    for (const QString& name : entries(folder))
        out.insert(read_all(folder + u'/' + name));
    return out;
}

// The file-system service, recording every rename asked of it and refusing the ones `refuse`
// picks (as a file in use or a folder without write access would).
class RenameFaults : public FileSystem {
public:
    FsResult rename(const QString& from, const QString& to) override {
        renames.emplace_back(from, to);
        if (refuse && refuse(from, to)) return {refusal, QStringLiteral("Permission denied")};
        return FileSystem::rename(from, to);
    }
    FsResult set_attributes(const QString& path, int attributes) override {
        if (refuse_attributes && refuse_attributes(path))
            return {kPathFileAccessError, QStringLiteral("Operation not permitted")};
        return FileSystem::set_attributes(path, attributes);
    }

    std::function<bool(const QString& from, const QString& to)> refuse;
    int refusal = kPathFileAccessError;
    std::function<bool(const QString& path)> refuse_attributes;
    std::vector<std::pair<QString, QString>> renames;
};

} // namespace vt::test
