#pragma once

#include "common/operation.h"

#include <QString>

namespace vt {

// Deletes originals once their archive is committed and checked, for one run. A file whose
// attributes are exactly "system" is never deleted; read-only is cleared first. A refusal by
// the file system is logged and the file stays. Any other failure asks "Uh oh!" whether to go
// on: No deletes nothing more and ends the program once the run is over.
class OriginalsDeleter {
public:
    explicit OriginalsDeleter(Context& context)
        : m_ctx(context) {}
    // False when the file was kept.
    bool remove(const QString& path);
    // The user chose to end the program: the run stops at once.
    bool ending() const { return m_ending.load(); }
    // The same as the run's stop: the archive being written is abandoned.
    CancelToken cancel() const { return m_ctx.cancel().also(m_ending); }

private:
    Context& m_ctx;
    std::atomic<bool> m_ending{false};
};

} // namespace vt
