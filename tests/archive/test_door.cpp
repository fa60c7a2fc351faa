// The door every operation reaches archives through, under input that would hold or fool a
// reader: files that are not regular files, and names the file system sees as one.

#include "archive/backend.h"
#include "archive/results.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vt;
using namespace vt::test;

namespace {

// Runs `step` while a FIFO waits at `fifo`: were the FIFO opened for reading, the step would wait
// for a writer forever; a writer comes after three seconds so that such a fault fails the test
// instead of hanging it. True when the step returned without the writer.
bool returns_without_a_writer(const QString& fifo, const std::function<void()>& step) {
    std::atomic<bool> returned{false};
    bool writer_needed = false;
    std::thread writer([&] {
        for (int i = 0; i < 300 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned) return;
        writer_needed = true;
        for (int i = 0; i < 100; ++i) { // several readers may be waiting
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

} // namespace

TEST(Door, AnArchiveThatIsNoRegularFileIsRefusedAtOnceByEveryStep) {
    TempDir dir;
    for (const char* name : {"fifo.zip", "fifo.rar", "fifo.7z"}) {
        SCOPED_TRACE(name);
        const QString fifo = dir.file(QString::fromLatin1(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
        const auto backend = backend_for(archive_kind(fifo), {});
        ExtractRequest out;
        out.archive = fifo;
        out.target = dir.file("out");
        RebuildRequest rebuild;
        rebuild.archive = fifo;
        rebuild.work_folder = dir.file("work");
        CompressRequest add;
        add.archive = fifo;
        add.files = {{dir.write("a.nes", "a"), "a.nes"}};
        std::vector<Result> results;
        EXPECT_TRUE(returns_without_a_writer(fifo, [&] {
            results.push_back(backend->list(fifo, {}, [](const ArchiveEntry&) { return true; }));
            results.push_back(backend->test(fifo, {}, {}));
            results.push_back(backend->extract(out, {}));
            results.push_back(backend->compress(add, {}));
            results.push_back(backend->remove_entries(fifo, {{"*"}, {}}, {}));
            results.push_back(backend->set_attributes(fifo, 1, {}));
            results.push_back(backend->rebuild(rebuild, {}));
        })) << "a step waited on the FIFO";
        for (const Result& r : results)
            EXPECT_FALSE(r.ok());
        EXPECT_EQ(results[1].code, kArchiveUnreadable) << "never damage: Test must not mark it";
        EXPECT_FALSE(QFile::exists(dir.file("out")));
    }
}
