// Run under a real X server with a window manager (scripts/with_window_manager.sh): the frame
// a window manager draws arrives after the window is shown, which no offscreen run shows.
#include "support/qt_print.h"
#include "support/window_fixture.h"

#include <QElapsedTimer>

#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

using namespace vt;
using namespace vt::test;

namespace {

struct Placement {
    QRect outer, inner;
};

// Starts a window, waits until the window manager has framed it and it holds still, then closes
// it (which stores its placement) and tells where it stood.
Placement start_and_close(WindowFixture& fx) {
    auto w = fx.open();
    w->show();
    // Framed: the manager has told its frame (the platform window's answer; the widget's own
    // frame lags until its next move).
    const auto frame = [&] { return w->windowHandle()->frameMargins(); };
    EXPECT_TRUE(wait_until([&] { return !frame().isNull(); }))
        << "the window manager never framed the window";
    // Still: the same place and size for a while.
    const auto outer = [&] { return w->geometry().marginsAdded(frame()); };
    QRect last = outer();
    QElapsedTimer still;
    still.start();
    wait_until(
        [&] {
            const QRect now = outer();
            if (now != last) still.restart();
            last = now;
            // Long enough that a manager slowed by a loaded machine has answered every request.
            return still.elapsed() >= 1500;
        },
        15000);
    const Placement seen{outer(), w->geometry()};
    w->close();
    return seen;
}

} // namespace

// The stored place and size are the window's outer bounds: every start shows the window where
// and as large as the last one left it, however late the manager frames it.
TEST(WindowManager, PlacementRoundTripsAcrossStarts) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server with a window manager";
    WindowFixture fx;
    fx.install_rar();
    // A placement a user left: 600 × 420 px at (130, 90), frame included (15 twips a pixel at
    // 96 dpi; the settings hold twips).
    const Placement first = start_and_close(fx);
    ASSERT_FALSE(first.outer.isEmpty());
    const double tpp = double(fx.settings.value("form", "width").value_or(QString()).toFloat()) /
                       first.outer.width();
    // Nothing stored: the manager places it, at the design's size, frame included.
    EXPECT_EQ(first.outer.size(), QSize(qRound(8790 / tpp), qRound(5940 / tpp)));
    fx.settings.put("form", "left", QString::number(130 * tpp));
    fx.settings.put("form", "top", QString::number(90 * tpp));
    fx.settings.put("form", "width", QString::number(600 * tpp));
    fx.settings.put("form", "height", QString::number(420 * tpp));

    const Placement second = start_and_close(fx);
    EXPECT_EQ(second.outer, QRect(130, 90, 600, 420)) << "the stored bounds, frame included";
    for (int start = 3; start <= 5; ++start) {
        const Placement next = start_and_close(fx);
        EXPECT_EQ(next.outer, second.outer) << "start " << start;
        EXPECT_EQ(next.inner, second.inner) << "start " << start;
    }
}
