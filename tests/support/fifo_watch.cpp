/*
 * Detects a step that hangs opening a FIFO for reading: a helper thread polls every 10 ms for up
 * to three seconds for the step to return, then opens the FIFO for writing without blocking 100
 * times, releasing any waiting readers, and notes that it had to.
 */
#include "support/fifo_watch.h"

#include <QFile>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace vt::test {

bool returns_without_a_writer(const QString& fifo, const std::function<void()>& step) {
    std::atomic<bool> returned{false};
    bool writer_needed = false;
    std::thread writer([&] {
        for (int i = 0; i < 300 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned) return;
        writer_needed = true;
        for (int i = 0; i < 100; ++i) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    step();
    returned = true;
    writer.join();
    return !writer_needed;
}

} // namespace vt::test
