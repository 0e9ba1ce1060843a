// The host's private windows under a private Xvfb with openbox: a marked window, framed by the
// window manager, is grey in the decoded picture at its place, follows a move and an unmap, a
// window stacked above it stays visible, an unmarked one is untouched, and removing the mark
// shows it again. Captured through the whole pipeline (stream, CaptureOutput, x264, libavcodec).
#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/MainLoop.h"
#include "tests/capture/TestWindows.h"
#include "tests/support/OpenboxSession.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

namespace asio = boost::asio;

constexpr Colour privateRed{230, 20, 20};
constexpr Colour privateBlue{30, 40, 220};
constexpr Colour privateGreen{20, 210, 40};
constexpr Colour privateGrey{X11ScreenGrabber::excludedFill, X11ScreenGrabber::excludedFill,
                             X11ScreenGrabber::excludedFill};

class PrivateWindowsX11 : public testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<test::OpenboxSession>();
        windows = std::make_unique<test::TestWindows>(desktop->displayName());
        windows->warpPointer(2, 2);
        controller = CaptureController::create(loop.executor(), std::make_shared<X11ScreenCapture>(desktop->displayName()),
                                               std::make_shared<FakeDisplayChooser>());
        controller->onVideo = [this](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
            units.push_back(std::move(bytes));
            co_return;
        };
    }
    void TearDown() override {
        if (controller) loop.await([this] { return controller->stop(); });
    }
    void start() {
        auto chosen = loop.spawn([this] { return controller->chooseDisplay([] {}); });
        ASSERT_TRUE(loop.runUntil([&] { return chosen->done; }));
        ASSERT_EQ(chosen->errorText(), "");
        auto started = loop.spawn([this] { return controller->start(nullptr); });
        ASSERT_TRUE(loop.runUntil([&] { return started->done; }));
        ASSERT_EQ(started->errorText(), "");
    }
    // Decodes units as they arrive until every check holds in the newest picture (or 10 s
    // passed); answers whether they did, and says which did not.
    struct Check {
        int x, y;
        Colour colour;
        bool same;  // the place shows `colour` (else: anything but it)
        const char* what;
    };
    ::testing::AssertionResult shows(std::initializer_list<Check> checks) {
        const auto holds = [&] {
            for (; decoded < units.size(); ++decoded)
                if (auto next = decoder.decode(units[decoded])) picture = *next;
            if (picture.width == 0) return false;
            for (const Check& check : checks)
                if (test::near(picture.average(check.x, check.y, 6), check.colour, 16) != check.same) return false;
            return true;
        };
        if (loop.runUntil(holds, std::chrono::seconds(10))) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure();
        for (const Check& check : checks) {
            const Colour seen = picture.average(check.x, check.y, 6);
            if (test::near(seen, check.colour, 16) != check.same)
                failure << check.what << ": " << test::describe(seen) << (check.same ? " instead of " : " is ")
                        << test::describe(check.colour) << "; ";
        }
        return failure;
    }

    test::MainLoop loop;
    std::unique_ptr<test::OpenboxSession> desktop;
    std::unique_ptr<test::TestWindows> windows;
    std::shared_ptr<CaptureController> controller;
    std::vector<Bytes> units;
    test::H264Decoder decoder;
    test::DecodedPicture picture;
    std::size_t decoded = 0;
};

TEST_F(PrivateWindowsX11, AMarkedWindowIsGreyWhereverItIsAndBelowWhatCoversIt) {
    const xcb_window_t bank = windows->createManaged(200, 200, 400, 300, privateRed, "Bank");
    const xcb_window_t notes = windows->createManaged(1200, 200, 400, 300, privateBlue, "Notes");
    auto [bx, by] = windows->placeOf(bank);
    const auto [nx, ny] = windows->placeOf(notes);
    ASSERT_GE(bx, 0);
    controller->setPrivateWindows({bank});
    start();
    EXPECT_TRUE(shows({{bx + 200, by + 150, privateGrey, true, "the private window"},
                       {bx + 4, by + 4, privateGrey, true, "its corner"},
                       {bx + 200, by - 8, privateGrey, true, "the window manager's title bar over it"},
                       {nx + 200, ny + 150, privateBlue, true, "the unmarked window"}}));

    // A window above it is shown; the rest of the private one stays grey.
    windows->create(bx - 50, by - 50, 200, 150, privateGreen);
    EXPECT_TRUE(shows({{bx + 50, by + 50, privateGreen, true, "the window above it"},
                       {bx + 300, by + 200, privateGrey, true, "the private window's uncovered part"}}));

    // It follows a move; the old place shows the desktop again.
    windows->moveManaged(bank, 700, 600);
    const auto [mx, my] = windows->placeOf(bank);
    ASSERT_NE(mx, bx);
    EXPECT_TRUE(shows({{mx + 200, my + 150, privateGrey, true, "the private window, moved"},
                       {bx + 300, by + 200, privateGrey, false, "where it was"},
                       {bx + 300, by + 200, privateRed, false, "where it was"}}));

    // Unmapped, its place is the desktop's; mapped again, grey again.
    windows->unmap(bank);
    EXPECT_TRUE(shows({{mx + 200, my + 150, privateGrey, false, "the unmapped private window's place"}}));
    windows->map(bank);
    EXPECT_TRUE(shows({{mx + 200, my + 150, privateGrey, true, "the private window, mapped again"}}));

    // Unmarked, it shows (no drawing needed: the changed set alone makes a new frame).
    controller->setPrivateWindows({});
    EXPECT_TRUE(shows({{mx + 200, my + 150, privateRed, true, "the window after its mark was removed"},
                       {nx + 200, ny + 150, privateBlue, true, "the unmarked window"}}));
}

}  // namespace
}  // namespace vantorel
