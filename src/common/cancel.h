#pragma once

#include <array>
#include <atomic>

namespace vt {

// A run's stop request as every part of the core sees it: the back ends, their loops inside one
// entry and the work done ahead on the pool all look at the same token. It names up to three
// flags and is cancelled as soon as any of them is set; a token made empty is never cancelled.
// The flags must outlive every copy of the token (the run's stop flag lives as long as the
// front; work ahead holds its own flag until its last item has ended).
class CancelToken {
public:
    CancelToken() = default;
    explicit CancelToken(const std::atomic<bool>& flag) { m_flags[0] = &flag; }

    // Cancelled when this one is, or when `flag` is set.
    CancelToken also(const std::atomic<bool>& flag) const {
        CancelToken t = *this;
        for (auto& f : t.m_flags)
            if (!f || f == &flag) {
                f = &flag;
                return t;
            }
        t.m_flags.back() = &flag; // never reached: no caller stacks more than three
        return t;
    }

    bool requested() const {
        for (const auto* f : m_flags)
            if (f && f->load(std::memory_order_relaxed)) return true;
        return false;
    }

private:
    std::array<const std::atomic<bool>*, 3> m_flags{};
};

} // namespace vt
