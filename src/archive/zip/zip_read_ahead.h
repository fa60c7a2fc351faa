#pragma once

#include "archive/zip/deflate_work.h"
#include "common/cancel.h"
#include "common/work_ahead.h"

#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <zip.h>

namespace vt {

struct PreparedArchive;

// Where entry i of an open archive lies, when it can be read whole (stored or deflated, not
// encrypted, small enough to hold); `offsets` are its local headers' (OpenedZip::offsets).
std::optional<EntrySpan> whole_span(zip_t* za, zip_int64_t i,
                                    const std::vector<std::uint64_t>& offsets);

// Small archives read ahead of an extraction run: each one's entries inflated and checked on
// the pool while the archive before it is written out, and handed to the extraction in turn.
// Only archives up to kWholeFileLimit bytes are read ahead; an archive that changed meanwhile
// is read again.
class ReadAhead {
public:
    explicit ReadAhead(CancelToken cancel = {});
    ~ReadAhead();
    void plan(const QString& archive, const QString& password);
    void start();
    std::shared_ptr<PreparedArchive> take(const QString& archive);

private:
    WorkAhead<std::shared_ptr<PreparedArchive>> m_work;
    QHash<QString, std::deque<std::size_t>> m_planned;
};

// The entries of one open archive read whole and checked on the pool (stored or deflated, not
// encrypted, small enough to hold), ahead of the run that wants them in the directory's order,
// with fewer and larger reads than libzip makes. The others are read the streaming way, in turn.
class WholeEntries {
public:
    WholeEntries(const QString& archive, zip_t* za, const std::vector<std::uint64_t>& offsets,
                 bool keep_data, const CancelToken& cancel,
                 const std::function<bool(zip_int64_t)>& wanted = {},
                 std::shared_ptr<PreparedArchive> prepared = {});
    ~WholeEntries();
    // Entry i read whole, or null when it is to be read the streaming way.
    Inflated* take(zip_int64_t i);
    void release(zip_int64_t i);

private:
    int m_fd = -1;
    WorkAhead<Inflated> m_work;
    std::vector<std::ptrdiff_t> m_item;
    std::vector<std::optional<Inflated>> m_ready; // read ahead by the run
};

} // namespace vt
