#include "common/activity_log.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

using vt::ActivityLog;

TEST(ActivityLog, AppendsLinesWithCrLf) {
    ActivityLog log(100);
    EXPECT_TRUE(log.append("one"));
    EXPECT_TRUE(log.append("two"));
    EXPECT_EQ(log.text(), QStringLiteral("one\r\ntwo\r\n"));
    log.clear();
    EXPECT_EQ(log.text(), QString());
}

TEST(ActivityLog, FullLogKeepsItsNewerHalfAndDropsTheLine) {
    // A log of n characters that refuses a line keeps its last n/2, halves rounding to the
    // even neighbour: 7 keep 4, 5 keep 2, 9 keep 4, 11 keep 6, 6 keep 3.
    const struct {
        const char* line; // the log holds line + CR LF and is full
        const char* kept;
    } cases[] = {{"abcde", "de\r\n"},
                 {"abc", "\r\n"},
                 {"abcdefg", "fg\r\n"},
                 {"abcdefghi", "fghi\r\n"},
                 {"abcd", "d\r\n"}};
    for (const auto& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        ActivityLog log(line.size() + 2);
        ASSERT_TRUE(log.append(line));
        EXPECT_FALSE(log.append("next")) << c.line;
        EXPECT_EQ(log.text(), QString::fromUtf8(c.kept)) << c.line;
        // The halved log takes lines again.
        EXPECT_TRUE(log.append("")) << c.line;
    }
}
