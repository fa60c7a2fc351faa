#pragma once

// Points where a run may be killed, for the tests that prove a killed run loses nothing: with
// VANTREL_CRASH_AT=<name>[:<n>] in the environment, the process ends at once (exit status 86,
// nothing flushed, closed or cleaned up, as a kill would leave it) the n-th time (the first by
// default) it passes the point of that name. Without the variable, a point does nothing.

namespace vt {

void crash_point(const char* name);

} // namespace vt
