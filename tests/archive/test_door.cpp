// The door every operation reaches archives through, under input that would hold or fool a
// reader: files that are not regular files, and names the file system sees as one.

#include "archive/backend.h"
#include "archive/results.h"
#include "support/fifo_watch.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vt;
using namespace vt::test;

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
