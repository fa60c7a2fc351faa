#include "cli/interrupt.h"

#include <csignal>

namespace vt::cli {

namespace {

// A handler may store to it: it needs no lock. One command runs per process, so one flag
// serves, made new for each run.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    g_stop.store(true);
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

InterruptStop::InterruptStop() {
    g_stop.store(false);
    std::signal(SIGINT, on_interrupt);
}

InterruptStop::~InterruptStop() {
    std::signal(SIGINT, SIG_DFL);
}

std::atomic<bool>& InterruptStop::flag() const {
    return g_stop;
}

} // namespace vt::cli
