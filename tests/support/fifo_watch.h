#pragma once

#include <QString>

#include <functional>

namespace vt::test {

// Runs `step` while a FIFO waits at `fifo`. Were the FIFO opened for reading, the step would wait
// for a writer forever; a writer comes after three seconds (several times, for several waiting
// readers) so that such a fault fails the test instead of hanging it. True when the step returned
// without the writer.
bool returns_without_a_writer(const QString& fifo, const std::function<void()>& step);

} // namespace vt::test
