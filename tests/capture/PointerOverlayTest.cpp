// The helper's pointer overlay on a private Xvfb with openbox and two monitors: it appears
// at the helper's place as fractions of the right monitor, a real XTest click at that place
// reaches the window below it, and the screen capture shows it (no grey box where it is,
// and the rest of its window shows what is below). On the same desktop, the remote-control
// injector: a window on the right monitor gets the helper's click at the right place, a wheel
// step and Shift+A as 'A' under the server's layout; releaseAll mid-chord leaves no key down,
// and the stop hot key's key is never pressed with its modifiers.
#include "app/capture/controller/CaptureController.h"
#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "app/capture/screen/x11/X11Support.h"
#include "app/control/x11/XcbInputInjector.h"
#include "app/overlay/x11/XcbPointerOverlay.h"
#include "tests/capture/H264Decoder.h"
#include "tests/capture/MainLoop.h"
#include "tests/capture/TestWindows.h"
#include "tests/support/OpenboxSession.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vantorel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = PointerScene::Clock;

constexpr Colour overlayBackdrop{230, 20, 20};
constexpr Colour overlayGrey{X11ScreenGrabber::excludedFill, X11ScreenGrabber::excludedFill,
                             X11ScreenGrabber::excludedFill};

class PointerOverlayX11 : public testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<test::OpenboxSession>();
        ASSERT_EQ(desktop->run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 screen"), 0);
        ASSERT_EQ(desktop->run("xrandr --setmonitor RIGHT 960/254x1080/286+960+0 none"), 0);
        int screenNumber = 0;
        connection = x11::connect(desktop->displayName(), &screenNumber);
        ASSERT_TRUE(connection);
        screen = x11::screenOf(connection.get(), screenNumber);
        auto monitors = x11::listMonitors(connection.get(), screen->root);
        ASSERT_TRUE(monitors);
        for (const auto& m : *monitors)
            if (m.info.name == "RIGHT") right = m;
        ASSERT_EQ(right.x, 960);
        overlay = XcbPointerOverlay::connect(desktop->displayName());
        ASSERT_TRUE(overlay);
        windows = std::make_unique<test::TestWindows>(desktop->displayName());
        windows->warpPointer(2, 2);
    }

    // The root's pixel at (x, y) as 0xRRGGBB.
    std::uint32_t rootPixel(int x, int y) {
        xcb_connection_t* c = connection.get();
        x11::Reply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(x),
                                              static_cast<std::int16_t>(y), 1, 1, ~0u),
                                nullptr));
        if (!image) return 0xffffffff;
        const std::uint8_t* p = xcb_get_image_data(image.get());
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }

    // Waits (up to 5 s, re-reading as the server catches up) for the root pixel to become `rgb`.
    bool rootShows(int x, int y, std::uint32_t rgb) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (rootPixel(x, y) == rgb) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // The place of a fraction of the right monitor, in root coordinates.
    std::pair<int, int> onRight(double fx, double fy) const {
        return {right.x + static_cast<int>(std::lround(fx * (right.info.width - 1))),
                right.y + static_cast<int>(std::lround(fy * (right.info.height - 1)))};
    }

    std::unique_ptr<test::OpenboxSession> desktop;
    x11::Connection connection;
    xcb_screen_t* screen = nullptr;
    x11::Monitor right;
    std::unique_ptr<XcbPointerOverlay> overlay;
    std::unique_ptr<test::TestWindows> windows;
};

constexpr std::uint32_t overlayCore = 0xffd600;

TEST_F(PointerOverlayX11, AppearsAtTheHelpersPlaceOnTheRightMonitorAndGoesWhenEmpty) {
    EXPECT_FALSE(overlay->composited()) << "openbox runs no compositing manager";
    PointerScene scene;
    const auto now = Clock::now();
    scene.apply(wire::HelperPointer{wire::PointerPoint{0.5, 0.25}}, now);
    overlay->show(right.info.displayID, scene, now);
    const auto [x, y] = onRight(0.5, 0.25);
    // The ring's core, 11 px right of the centre; the centre itself shows what is below.
    EXPECT_TRUE(rootShows(x + 11, y, overlayCore)) << std::hex << rootPixel(x + 11, y);
    EXPECT_NE(rootPixel(x, y), overlayCore);
    // Its window covers the right monitor only.
    x11::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection.get(), xcb_get_geometry(connection.get(), overlay->window()), nullptr));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 960);
    EXPECT_EQ(geometry->width, 960);
    EXPECT_EQ(geometry->height, 1080);

    // The pointer moves; a hidden pointer and no strokes take the overlay off the screen.
    scene.apply(wire::HelperPointer{wire::PointerPoint{0.1, 0.9}}, now);
    overlay->show(right.info.displayID, scene, now);
    const auto [x2, y2] = onRight(0.1, 0.9);
    EXPECT_TRUE(rootShows(x2 + 11, y2, overlayCore));
    EXPECT_TRUE(rootShows(x + 11, y, 0x000000)) << "the old place shows the (black) root again";
    scene.apply(wire::HelperPointer{}, now);
    overlay->show(right.info.displayID, scene, now);
    EXPECT_TRUE(rootShows(x2 + 11, y2, 0x000000));
    x11::Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection.get(), xcb_get_window_attributes(connection.get(), overlay->window()), nullptr));
    ASSERT_TRUE(attributes);
    EXPECT_NE(attributes->map_state, XCB_MAP_STATE_VIEWABLE);

    // A display this X server does not know (a portal's), with two monitors here: the overlay
    // does not guess one, and draws nothing.
    scene.apply(wire::HelperPointer{wire::PointerPoint{0.5, 0.25}}, now);
    overlay->show(right.info.displayID + 12345, scene, now);
    overlay->show(right.info.displayID + 12345, scene, now);
    EXPECT_TRUE(rootShows(x + 11, y, 0x000000));
    x11::Reply<xcb_get_window_attributes_reply_t> unknown(xcb_get_window_attributes_reply(
        connection.get(), xcb_get_window_attributes(connection.get(), overlay->window()), nullptr));
    ASSERT_TRUE(unknown);
    EXPECT_NE(unknown->map_state, XCB_MAP_STATE_VIEWABLE);
}

TEST_F(PointerOverlayX11, AClickAtThePointersPlaceReachesTheWindowBelow) {
    xcb_connection_t* c = connection.get();
    // A window of another client below, listening for button presses.
    const xcb_window_t below = xcb_generate_id(c);
    const std::uint32_t values[] = {0x3050a0, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, below, screen->root, 1100, 100, 400, 400, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, below);
    // A round trip: the server has mapped it before the overlay (another connection) raises
    // itself, or on a busy machine the window could be mapped over the overlay.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // The pointer's ring and a stroke right through the place clicked.
    PointerScene scene;
    const auto now = Clock::now();
    const double fx = (1300.0 - 960) / 959;
    const double fy = 300.0 / 1079;
    scene.apply(wire::InkStroke{1, {{fx - 0.05, fy}, {fx + 0.05, fy}}, false}, now);
    scene.apply(wire::HelperPointer{wire::PointerPoint{fx, fy}}, now);
    overlay->show(right.info.displayID, scene, now);
    const auto [x, y] = onRight(fx, fy);
    ASSERT_EQ(x, 1300);
    // Drawn there: the stroke's core covers the place clicked.
    ASSERT_TRUE(rootShows(x, y, overlayCore)) << std::hex << rootPixel(x, y);

    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
    std::optional<xcb_button_press_event_t> press;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!press && std::chrono::steady_clock::now() < deadline) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS)
            press = *reinterpret_cast<xcb_button_press_event_t*>(event);
        std::free(event);
    }
    ASSERT_TRUE(press) << "the click did not reach the window below the overlay";
    EXPECT_EQ(press->event, below);
    EXPECT_EQ(press->event_x, 200);
    EXPECT_EQ(press->event_y, 200);
}

TEST_F(PointerOverlayX11, TheCaptureShowsTheOverlayAndWhatIsAroundIt) {
    windows->create(960, 0, 960, 1080, overlayBackdrop, 1);  // another process's window under it all
    test::MainLoop loop;
    auto platform = std::make_shared<X11ScreenCapture>(desktop->displayName());
    auto chooser = std::make_shared<FakeDisplayChooser>();
    auto controller = CaptureController::create(loop.executor(), platform, chooser);
    std::vector<Bytes> units;
    controller->onVideo = [&](Bytes bytes, ContinuousClock::time_point) -> asio::awaitable<void> {
        units.push_back(std::move(bytes));
        co_return;
    };
    auto chosen = loop.spawn([&] { return controller->chooseDisplay([] {}); });
    ASSERT_TRUE(loop.runUntil([&] { return chosen->done || chooser->showing(); }));
    ASSERT_TRUE(chooser->showing());
    chooser->choose(1);  // RIGHT
    ASSERT_TRUE(loop.runUntil([&] { return chosen->done; }));
    ASSERT_EQ(chosen->errorText(), "");

    // A band of strokes, dense enough to be averaged in the decoded picture.
    PointerScene scene;
    const auto now = Clock::now();
    for (int i = 0; i < 10; ++i) {
        const double fy = 0.5 + i * 3.0 / 1079;
        scene.apply(wire::InkStroke{i + 1, {{0.3, fy}, {0.7, fy}}, true}, now);
    }
    overlay->show(right.info.displayID, scene, now);
    ASSERT_TRUE(rootShows(960 + 480, 567, overlayCore)) << "the last stroke's core";

    auto started = loop.spawn([&] { return controller->start(nullptr); });
    ASSERT_TRUE(loop.runUntil([&] { return started->done; }));
    ASSERT_EQ(started->errorText(), "");
    test::H264Decoder decoder;
    test::DecodedPicture picture;
    ASSERT_TRUE(loop.runUntil([&] {
        for (const auto& unit : units)
            if (auto p = decoder.decode(unit)) picture = *p;
        units.clear();
        return picture.width == 960;
    }));
    const Colour band = picture.average(480, 553, 6);
    EXPECT_FALSE(test::near(band, overlayGrey, 24)) << "grey where the overlay draws: " << test::describe(band);
    EXPECT_FALSE(test::near(band, overlayBackdrop, 24)) << "the overlay is missing: " << test::describe(band);
    // Inside the overlay's window but away from what it draws: the window below, not grey.
    for (const auto& [px, py] : {std::pair{100, 100}, std::pair{480, 700}, std::pair{900, 540}}) {
        const Colour seen = picture.average(px, py, 6);
        EXPECT_TRUE(test::near(seen, overlayBackdrop, 16)) << px << "," << py << ": " << test::describe(seen);
    }
    loop.await([&] { return controller->stop(); });
}

// With a compositing manager (xcompmgr) the overlay uses a 32-bit visual: a stroke that is
// fading blends with the window below instead of staying solid, and it still takes no click.
TEST_F(PointerOverlayX11, WithACompositingManagerAFadingStrokeBlendsWithWhatIsBelow) {
    // Our own child, stopped and reaped at the end of the test.
    const pid_t compositor = fork();
    ASSERT_GE(compositor, 0);
    if (compositor == 0) {
        setenv("DISPLAY", desktop->displayName().c_str(), 1);
        execlp("xcompmgr", "xcompmgr", static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{compositor};
    // The compositing manager owns _NET_WM_CM_S0 once it runs.
    xcb_connection_t* c = connection.get();
    const xcb_atom_t cm = x11::internAtom(c, "_NET_WM_CM_S0", false);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        x11::Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, cm), nullptr));
        if (owner && owner->owner != XCB_NONE) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xcompmgr did not start";
        std::this_thread::sleep_for(10ms);
    }
    auto composited = XcbPointerOverlay::connect(desktop->displayName());
    ASSERT_TRUE(composited);
    EXPECT_TRUE(composited->composited());

    windows->create(960, 0, 960, 1080, Colour{255, 255, 255}, 1);
    PointerScene scene;
    const auto ended = Clock::now();
    scene.apply(wire::InkStroke{1, {{0.2, 0.5}, {0.8, 0.5}}, true}, ended);
    const auto [x, y] = onRight(0.5, 0.5);
    // Fully visible: the core's colour.
    composited->show(right.info.displayID, scene, ended);
    EXPECT_TRUE(rootShows(x, y, overlayCore)) << std::hex << rootPixel(x, y);
    // Half-way through its fade: half yellow, half the white below.
    composited->show(right.info.displayID, scene, ended + PointerScene::fadeAfter + 250ms);
    auto blended = [&] {
        const std::uint32_t p = rootPixel(x, y);
        const int r = static_cast<int>(p >> 16) & 0xff, g = static_cast<int>(p >> 8) & 0xff,
                  b = static_cast<int>(p) & 0xff;
        return r > 245 && g > 224 && g < 245 && b > 110 && b < 145;
    };
    bool seen = false;
    for (auto until = std::chrono::steady_clock::now() + 5s; !seen && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(5ms))
        seen = blended();
    EXPECT_TRUE(seen) << std::hex << rootPixel(x, y);
}

// A window of another client on the right monitor that takes the keyboard focus and reports
// its clicks, wheel steps and keys, and the keyboard as the server sees it.
class InjectorX11 : public PointerOverlayX11 {
protected:
    void SetUp() override {
        PointerOverlayX11::SetUp();
        if (HasFatalFailure()) return;
        injector = XcbInputInjector::connect(desktop->displayName());
        ASSERT_TRUE(injector);
        xcb_connection_t* c = connection.get();
        target = xcb_generate_id(c);
        const std::uint32_t values[] = {0x3050a0, 1,
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, target, screen->root, 1100, 100, 400, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, target);
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, target, XCB_CURRENT_TIME);
        sync();
    }

    // A round trip: the server has handled everything sent before.
    void sync() {
        x11::Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }

    // The next event of `type` the window gets (others are skipped); none within 5 s.
    std::optional<xcb_generic_event_t> next(std::uint8_t type) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection.get());
            if (!event) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            std::optional<xcb_generic_event_t> found;
            if ((event->response_type & 0x7f) == type) found = *event;
            std::free(event);
            if (found) return found;
        }
        return std::nullopt;
    }

    // Whether the server holds the key with X keycode `keycode` down.
    bool keyDown(int keycode) {
        // The injector's own connection first, then this one: the X server has then taken
        // everything injected before the keymap is read.
        injector->sync();
        sync();
        x11::Reply<xcb_query_keymap_reply_t> keymap(
            xcb_query_keymap_reply(connection.get(), xcb_query_keymap(connection.get()), nullptr));
        return keymap && (keymap->keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }

    // The symbol the server's layout gives a key event (Shift picks the second column).
    xcb_keysym_t symbolOf(const xcb_key_press_event_t& key) {
        xcb_connection_t* c = connection.get();
        x11::Reply<xcb_get_keyboard_mapping_reply_t> map(
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, key.detail, 1), nullptr));
        if (!map || map->keysyms_per_keycode < 2) return 0;
        return xcb_get_keyboard_mapping_keysyms(map.get())[(key.state & XCB_MOD_MASK_SHIFT) ? 1 : 0];
    }

    static wire::InputEvent keyEvent(const char* code, bool down) { return wire::KeyPress{code, down}; }

    std::unique_ptr<XcbInputInjector> injector;
    xcb_window_t target = 0;
};

TEST_F(InjectorX11, AClickAWheelStepAndShiftAReachAWindowOnTheSharedMonitor) {
    // (1300, 300) on the root is (340, 300) on the right monitor: fractions of its 960x1080.
    const wire::PointerPoint at{340.0 / 959, 300.0 / 1079};
    injector->inject(right.info.displayID, wire::PointerMove{at});
    injector->inject(right.info.displayID, wire::PointerButton{1, true, at});
    injector->inject(right.info.displayID, wire::PointerButton{1, false, at});
    auto press = next(XCB_BUTTON_PRESS);
    ASSERT_TRUE(press) << "the click did not reach the window";
    const auto& click = *reinterpret_cast<xcb_button_press_event_t*>(&*press);
    EXPECT_EQ(click.event, target);
    EXPECT_EQ(click.detail, 1);
    EXPECT_EQ(click.root_x, 1300);
    EXPECT_EQ(click.event_x, 200);
    EXPECT_EQ(click.event_y, 200);
    EXPECT_TRUE(next(XCB_BUTTON_RELEASE));
    EXPECT_FALSE(injector->held().holdsButton(1));

    // One wheel step towards the person: button 5; one to the left: button 6.
    injector->inject(right.info.displayID, wire::WheelScroll{0, 1});
    auto wheel = next(XCB_BUTTON_PRESS);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(reinterpret_cast<xcb_button_press_event_t*>(&*wheel)->detail, 5);
    injector->inject(right.info.displayID, wire::WheelScroll{-1, 0});
    wheel = next(XCB_BUTTON_PRESS);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(reinterpret_cast<xcb_button_press_event_t*>(&*wheel)->detail, 6);

    // Shift+A by physical keys: the server's layout makes it 'A'.
    injector->inject(right.info.displayID, keyEvent("ShiftLeft", true));
    injector->inject(right.info.displayID, keyEvent("KeyA", true));
    std::optional<xcb_generic_event_t> key;
    do {
        key = next(XCB_KEY_PRESS);
    } while (key && reinterpret_cast<xcb_key_press_event_t*>(&*key)->detail != 30 + 8);
    ASSERT_TRUE(key) << "KeyA did not reach the window";
    const auto& a = *reinterpret_cast<xcb_key_press_event_t*>(&*key);
    EXPECT_EQ(a.event, target);
    EXPECT_EQ(symbolOf(a), xcb_keysym_t{'A'});
    injector->inject(right.info.displayID, keyEvent("KeyA", false));
    injector->inject(right.info.displayID, keyEvent("ShiftLeft", false));
    EXPECT_TRUE(injector->held().empty());
}

TEST_F(InjectorX11, ReleaseAllMidChordLeavesNoKeyOrButtonDownAndTheStopKeyIsNeverPressed) {
    constexpr int shiftKeycode = 42 + 8, controlKeycode = 29 + 8, altRightKeycode = 100 + 8, xKeycode = 45 + 8,
                  aKeycode = 30 + 8;
    const wire::PointerPoint at{0.5, 0.5};
    injector->inject(right.info.displayID, keyEvent("ShiftLeft", true));
    injector->inject(right.info.displayID, keyEvent("KeyA", true));
    injector->inject(right.info.displayID, wire::PointerButton{3, true, at});
    ASSERT_TRUE(keyDown(shiftKeycode));
    ASSERT_TRUE(keyDown(aKeycode));
    injector->releaseAll();
    EXPECT_FALSE(keyDown(shiftKeycode));
    EXPECT_FALSE(keyDown(aKeycode));
    EXPECT_TRUE(injector->held().empty());
    x11::Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), screen->root), nullptr));
    ASSERT_TRUE(pointer);
    EXPECT_EQ(pointer->mask & XCB_BUTTON_MASK_3, 0) << "the secondary button is still down";
    EXPECT_EQ(pointer->root_x, 960 + 480) << "the pointer went to the middle of the right monitor";
    // A display the X server does not have: the pointer goes nowhere.
    injector->inject(right.info.displayID + 1000, wire::PointerMove{{0.0, 0.0}});
    injector->inject(right.info.displayID + 1000, wire::PointerButton{1, true, {0.0, 0.0}});
    EXPECT_FALSE(injector->held().holdsButton(1));
    x11::Reply<xcb_query_pointer_reply_t> unmoved(
        xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), screen->root), nullptr));
    ASSERT_TRUE(unmoved);
    EXPECT_EQ(unmoved->root_x, 960 + 480);

    // Control and Alt held by the helper: the hot key's X is not pressed; alone it is.
    injector->inject(right.info.displayID, keyEvent("ControlLeft", true));
    injector->inject(right.info.displayID, keyEvent("AltRight", true));
    injector->inject(right.info.displayID, keyEvent("KeyX", true));
    EXPECT_TRUE(keyDown(controlKeycode));
    EXPECT_FALSE(keyDown(xKeycode));
    injector->inject(right.info.displayID, keyEvent("ControlLeft", false));
    injector->inject(right.info.displayID, keyEvent("KeyX", true));
    EXPECT_TRUE(keyDown(xKeycode));
    injector->releaseAll();
    EXPECT_FALSE(keyDown(xKeycode));
    EXPECT_FALSE(keyDown(altRightKeycode));
}

}  // namespace
}  // namespace vantorel
