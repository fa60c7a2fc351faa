#pragma once

#include "common/cancel.h"

#include <atomic>

namespace vt::cli {

// Ctrl+C while a command runs: the first asks the run to stop at once, as the window's Stop
// button does (what is at hand is abandoned whole); a second one ends the program, as it would
// without this. Every command takes its stop from here, one for its run, which lives while it
// does.
class InterruptStop {
public:
    InterruptStop();
    ~InterruptStop();
    InterruptStop(const InterruptStop&) = delete;
    InterruptStop& operator=(const InterruptStop&) = delete;

    // The run's stop flag, for what takes the flag itself (an operation's context).
    std::atomic<bool>& flag() const;
    CancelToken token() const { return CancelToken(flag()); }
};

} // namespace vt::cli
