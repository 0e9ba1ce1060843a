// XcbKeyGrabber with PanelHotKeys on a real X server: a private Xvfb under openbox (which binds
// no keys), Qt on the xcb platform, keys typed through XTest with xdotool, and a second X client
// that holds combinations to make grabs fail. The stop key of remote control works while the
// helper's injector holds other modifiers down, and the injector cannot press it.
#include "app/control/x11/XcbInputInjector.h"
#include "app/overlay/x11/XcbPointerOverlay.h"
#include "app/ui/hotkeys/PanelHotKeys.h"
#include "app/ui/hotkeys/x11/XcbKeyGrabber.h"
#include "tests/support/QtDesktop.h"
#include "tests/support/WindowWait.h"
#include "tests/ui/hotkeys/RecordingShell.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::ui {
namespace {

using namespace std::chrono_literals;
using test::Move;
using test::moveDown;
using test::moveLeft;
using test::moveRight;
using test::moveUp;
using Notices = std::vector<std::string>;

// One X server with openbox and one QGuiApplication on it for the whole process.
class X11Application : public testing::Environment {
public:
    void SetUp() override {
        desktop_ = std::make_unique<vantorel::test::QtDesktop>();
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        desktop_.reset();
    }
    static vantorel::test::OpenboxSession& session() { return instance->desktop_->session(); }

    static X11Application* instance;

private:
    int argc_ = 1;
    char name_[32] = "ui_hotkeys_x11_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<vantorel::test::QtDesktop> desktop_;
    std::unique_ptr<QGuiApplication> app_;
};
X11Application* X11Application::instance = nullptr;
[[maybe_unused]] testing::Environment* const x11Application =
    testing::AddGlobalTestEnvironment(X11Application::instance = new X11Application);

// Xvfb's default modifier map: Num Lock sets Mod2, Super Mod4.
constexpr std::uint16_t control = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t alt = XCB_MOD_MASK_1;
constexpr std::uint16_t shift = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t super = XCB_MOD_MASK_4;
constexpr std::uint16_t capsLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t numLock = XCB_MOD_MASK_2;
const std::vector<std::uint16_t> allLockStates = {0, capsLock, numLock, capsLock | numLock};

constexpr xcb_keysym_t keysymB = 0x62;
constexpr xcb_keysym_t keysymLeft = 0xff51;
constexpr xcb_keysym_t keysymUp = 0xff52;
constexpr xcb_keysym_t keysymRight = 0xff53;
constexpr xcb_keysym_t keysymDown = 0xff54;

// Another program on the same X server, with a connection of its own.
class OtherClient {
public:
    OtherClient() : c_(xcb_connect(X11Application::session().displayName().c_str(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~OtherClient() { xcb_disconnect(c_); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // Grabs the key with `modifiers` in each of `lockStates`; answers whether every one was granted.
    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers,
              const std::vector<std::uint16_t>& lockStates = allLockStates) {
        bool granted = true;
        for (const std::uint16_t lock : lockStates) {
            const auto cookie = xcb_grab_key_checked(c_, 0, root_, static_cast<std::uint16_t>(modifiers | lock),
                                                     keycode(keysym), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* error = xcb_request_check(c_, cookie)) {
                granted = false;
                free(error);
            }
        }
        return granted;
    }

    // Whether some other client holds one key code with `modifiers` and no lock key: a grab of
    // it is refused. A grab that is granted is given back at once.
    bool heldElsewhere(xcb_keycode_t code, std::uint16_t modifiers) {
        const auto cookie =
            xcb_grab_key_checked(c_, 0, root_, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(c_, cookie);
        free(error);
        if (error) return true;
        xcb_ungrab_key(c_, code, root_, modifiers);
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return false;
    }

    // The first key code that gives `keysym`; 0 when none does.
    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        return find(
            [&](const xcb_keysym_t* row, int width) { return std::find(row, row + width, keysym) != row + width; });
    }
    // The first key code that gives no symbol at all.
    xcb_keycode_t unusedKeycode() {
        return find([](const xcb_keysym_t* row, int width) {
            return std::all_of(row, row + width, [](xcb_keysym_t sym) { return sym == 0; });
        });
    }

    // Sets the symbols of one key code (the server tells every client of the change).
    void setKeysyms(xcb_keycode_t code, std::vector<xcb_keysym_t> syms) {
        xcb_change_keyboard_mapping(c_, 1, code, static_cast<std::uint8_t>(syms.size()), syms.data());
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // The symbols of one key code.
    std::vector<xcb_keysym_t> keysyms(xcb_keycode_t code) {
        std::vector<xcb_keysym_t> syms;
        auto* reply = xcb_get_keyboard_mapping_reply(c_, xcb_get_keyboard_mapping(c_, code, 1), nullptr);
        if (reply) {
            const xcb_keysym_t* row = xcb_get_keyboard_mapping_keysyms(reply);
            syms.assign(row, row + reply->keysyms_per_keycode);
            free(reply);
        }
        return syms;
    }

    // The modifiers and lock keys currently in effect.
    std::uint16_t modifierState() {
        xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
        const std::uint16_t mask = reply ? reply->mask : 0;
        free(reply);
        return mask;
    }

private:
    template <typename Match>
    xcb_keycode_t find(Match match) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        auto* reply = xcb_get_keyboard_mapping_reply(
            c_,
            xcb_get_keyboard_mapping(c_, setup->min_keycode,
                                     static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        xcb_keycode_t found = 0;
        if (reply) {
            const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
            const int width = reply->keysyms_per_keycode;
            const int count = xcb_get_keyboard_mapping_keysyms_length(reply) / width;
            for (int i = 0; i < count && found == 0; ++i)
                if (match(syms + i * width, width)) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
            free(reply);
        }
        return found;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

class XcbKeyGrabberTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(qGuiApp->nativeInterface<QNativeInterface::QX11Application>(), nullptr);
        grabber = XcbKeyGrabber::forApplication();
    }
    void TearDown() override {
        hotKeys.reset();
        grabber.reset();
        // Leave the keyboard as the next test in this process expects it.
        run("xdotool keyup ctrl alt super shift Left Right Up Down b x");
        run("xset r rate 660 25");
    }

    static int run(const std::string& command) { return X11Application::session().run(command); }
    static void xdotool(const std::string& arguments) { ASSERT_EQ(run("xdotool " + arguments), 0) << arguments; }

    void startHotKeys() {
        hotKeys = std::make_unique<PanelHotKeys>(*grabber, shell.hooks());
        hotKeys->registerShortcuts();
    }
    bool waitForMoves(std::size_t count) {
        return QTest::qWaitFor([&] { return shell.moves.size() >= count; }, 5000);
    }

    test::RecordingShell shell;
    std::unique_ptr<XcbKeyGrabber> grabber;
    std::unique_ptr<PanelHotKeys> hotKeys;
};

const std::map<PanelShortcut, std::uint32_t> allControlOption = {{PanelShortcut::left, 0x1800},
                                                                 {PanelShortcut::right, 0x1800},
                                                                 {PanelShortcut::up, 0x1800},
                                                                 {PanelShortcut::down, 0x1800}};

TEST_F(XcbKeyGrabberTest, EachArrowMovesOncePerPress) {
    startHotKeys();
    EXPECT_EQ(shell.modifiers, allControlOption);
    EXPECT_TRUE(shell.notices.empty());

    xdotool("key ctrl+alt+Left");
    xdotool("key ctrl+alt+Right");
    xdotool("key ctrl+alt+Up");
    xdotool("key ctrl+alt+Down");
    ASSERT_TRUE(waitForMoves(4));
    // Longer than the key-repeat delay: a released key does not repeat.
    QTest::qWait(1000);
    EXPECT_EQ(shell.moves, (std::vector<Move>{moveLeft, moveRight, moveUp, moveDown}));
    EXPECT_FALSE(hotKeys->heldDirection());
}

TEST_F(XcbKeyGrabberTest, OtherCombinationsOfTheKeysAreNotOurs) {
    startHotKeys();
    xdotool("key ctrl+Left");
    xdotool("key alt+Left");
    xdotool("key ctrl+alt+shift+Left");
    xdotool("key Left");
    xdotool("key ctrl+alt+Right");
    ASSERT_TRUE(waitForMoves(1));
    QTest::qWait(200);
    EXPECT_EQ(shell.moves, std::vector<Move>{moveRight});
}

TEST_F(XcbKeyGrabberTest, KeyRepeatIsReadFromTheKeyboard) {
    EXPECT_EQ(grabber->keyRepeat(), (KeyRepeat{660ms, 40ms}));
    ASSERT_EQ(run("xset r rate 300 50"), 0);
    EXPECT_EQ(grabber->keyRepeat(), (KeyRepeat{300ms, 20ms}));
}

TEST_F(XcbKeyGrabberTest, HeldKeyWaitsForTheKeyboardsDelay) {
    // Far longer than the wait below; the X server's default (660 ms) would repeat.
    ASSERT_EQ(run("xset r rate 3000 25"), 0);
    startHotKeys();
    xdotool("keydown ctrl alt Right");
    ASSERT_TRUE(waitForMoves(1));
    QTest::qWait(1200);
    xdotool("keyup Right alt ctrl");
    QTest::qWait(200);
    EXPECT_EQ(shell.moves, std::vector<Move>{moveRight});
}

TEST_F(XcbKeyGrabberTest, HeldKeyRepeatsAtTheKeyboardsRateUntilReleased) {
    ASSERT_EQ(run("xset r rate 200 25"), 0);  // 200 ms, then every 40 ms
    startHotKeys();
    QElapsedTimer held;
    held.start();
    xdotool("keydown ctrl alt Down");
    ASSERT_TRUE(waitForMoves(1));
    QTest::qWait(1000);
    xdotool("keyup Down");
    // Whatever was queued before the release is handled; then nothing more.
    QTest::qWait(300);
    const auto elapsed = held.elapsed();
    const auto moves = shell.moves.size();
    EXPECT_EQ(shell.count(moveDown), moves);
    // About 1 + 800 / 40 = 21; a busy machine gives fewer, never more than the time allows.
    EXPECT_GE(moves, 5u);
    EXPECT_LE(moves, static_cast<std::size_t>(2 + (elapsed - 200) / 40));
    EXPECT_FALSE(hotKeys->heldDirection());
    QTest::qWait(500);
    EXPECT_EQ(shell.moves.size(), moves);
    xdotool("keyup alt ctrl");
}

TEST_F(XcbKeyGrabberTest, NewDirectionTakesOverAndOutlivesTheOldKey) {
    ASSERT_EQ(run("xset r rate 300 25"), 0);
    startHotKeys();
    xdotool("keydown ctrl alt Right");
    ASSERT_TRUE(waitForMoves(1));
    xdotool("keydown Up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.count(moveUp) >= 1; }, 5000));
    xdotool("keyup Right");
    // Up keeps repeating after Right went up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.count(moveUp) >= 5; }, 5000));
    EXPECT_EQ(hotKeys->heldDirection(), PanelShortcut::up);
    xdotool("keyup Up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hotKeys->heldDirection(); }, 5000));
    const auto moves = shell.moves.size();
    QTest::qWait(600);
    EXPECT_EQ(shell.moves.size(), moves);
    // Right moved (and repeated, if starting xdotool took longer than the delay) only until Up
    // took over; from Up's first move on, every move is up.
    const auto firstUp = std::find(shell.moves.begin(), shell.moves.end(), moveUp);
    EXPECT_EQ(shell.moves.front(), moveRight);
    EXPECT_TRUE(std::all_of(shell.moves.begin(), firstUp, [](Move m) { return m == moveRight; }));
    EXPECT_TRUE(std::all_of(firstUp, shell.moves.end(), [](Move m) { return m == moveUp; }));
    xdotool("keyup alt ctrl");
}

TEST_F(XcbKeyGrabberTest, NewerKeyReleasedSoonAfterTheOldOneStillStops) {
    // The server's grab ends with Right; Up's release then goes to the focused window, not to
    // us. It is released before its first auto-repeat press could grab the keyboard again.
    ASSERT_EQ(run("xset r rate 2000 25"), 0);
    startHotKeys();
    xdotool("keydown ctrl alt Right");
    ASSERT_TRUE(waitForMoves(1));
    xdotool("keydown Up");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.count(moveUp) >= 1; }, 5000));
    xdotool("keyup Right keyup Up");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hotKeys->heldDirection(); }, 5000));
    QTest::qWait(2500);  // past the delay: a direction still held would have repeated
    EXPECT_EQ(shell.moves, (std::vector<Move>{moveRight, moveUp}));
    xdotool("keyup alt ctrl");
}

class LockKeyTest : public XcbKeyGrabberTest, public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(LockKeyTest, KeysWorkWithLockKeysOn) {
    startHotKeys();
    OtherClient observer;
    std::uint16_t expectedLocks = 0;
    for (const std::string& lockKey : GetParam()) {
        xdotool("key " + lockKey);
        expectedLocks |= lockKey == "Caps_Lock" ? capsLock : numLock;
    }
    ASSERT_EQ(observer.modifierState() & (capsLock | numLock), expectedLocks);

    // Each release must be recognised too, or the key would repeat after the delay.
    xdotool("key ctrl+alt+Left");
    xdotool("key ctrl+alt+Up");
    EXPECT_TRUE(waitForMoves(2));
    QTest::qWait(1000);
    EXPECT_EQ(shell.moves, (std::vector<Move>{moveLeft, moveUp}));
    EXPECT_FALSE(hotKeys->heldDirection());

    for (const std::string& lockKey : GetParam()) xdotool("key " + lockKey);
    ASSERT_EQ(observer.modifierState() & (capsLock | numLock), 0);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockKeyTest,
                         testing::Values(std::vector<std::string>{"Caps_Lock"}, std::vector<std::string>{"Num_Lock"},
                                         std::vector<std::string>{"Caps_Lock", "Num_Lock"}),
                         [](const auto& info) {
                             std::string name;
                             for (const auto& key : info.param) name += key.substr(0, key.find('_'));
                             return name;
                         });

TEST_F(XcbKeyGrabberTest, ControlOptionHeldElsewhereFallsBackToControlCommandShift) {
    OtherClient other;
    // Holding a single lock state of the combination is enough to make it unavailable.
    ASSERT_TRUE(other.grab(keysymLeft, control | alt, {capsLock | numLock}));
    startHotKeys();
    EXPECT_EQ(shell.notices, Notices{"Move Left: use Ctrl+Super+Shift+Left."});
    auto expected = allControlOption;
    expected[PanelShortcut::left] = 0x1300;
    EXPECT_EQ(shell.modifiers, expected);

    // The lock states granted before the refusal were given back.
    EXPECT_TRUE(other.grab(keysymLeft, control | alt, {0, capsLock, numLock}));

    xdotool("key ctrl+alt+Left");
    xdotool("key ctrl+super+shift+Left");
    ASSERT_TRUE(waitForMoves(1));
    QTest::qWait(300);
    EXPECT_EQ(shell.moves, std::vector<Move>{moveLeft});
}

TEST_F(XcbKeyGrabberTest, BothCombinationsHeldElsewhereMakeTheKeyUnavailable) {
    OtherClient other;
    ASSERT_TRUE(other.grab(keysymUp, control | alt));
    ASSERT_TRUE(other.grab(keysymUp, control | super | shift, {numLock}));
    startHotKeys();
    EXPECT_EQ(shell.notices, Notices{"Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up."});
    EXPECT_EQ(shell.modifiers,
              (std::map<PanelShortcut, std::uint32_t>{
                  {PanelShortcut::left, 0x1800}, {PanelShortcut::right, 0x1800}, {PanelShortcut::down, 0x1800}}));

    xdotool("key ctrl+alt+Up");
    xdotool("key ctrl+super+shift+Up");
    xdotool("key ctrl+alt+Down");
    ASSERT_TRUE(waitForMoves(1));
    QTest::qWait(300);
    EXPECT_EQ(shell.moves, std::vector<Move>{moveDown});
}

TEST_F(XcbKeyGrabberTest, CompactKeyFollowsTheWelcomeScreen) {
    OtherClient other;
    startHotKeys();
    shell.welcome = true;
    hotKeys->updateCompactShortcut();
    xdotool("key ctrl+alt+b");

    shell.welcome = false;
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.modifiers.at(PanelShortcut::compact), 0x1800u);
    EXPECT_FALSE(other.grab(keysymB, control | alt, {0}));
    xdotool("key ctrl+alt+b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.toggles == 1; }, 5000));

    shell.welcome = true;
    hotKeys->updateCompactShortcut();
    EXPECT_FALSE(shell.modifiers.contains(PanelShortcut::compact));
    xdotool("key ctrl+alt+b");
    QTest::qWait(300);
    EXPECT_EQ(shell.toggles, 1);
    // Given up: another program may take it now.
    EXPECT_TRUE(other.grab(keysymB, control | alt));

    shell.welcome = false;
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.notices, Notices{"Ctrl+Alt+B is unavailable."});
    EXPECT_FALSE(shell.modifiers.contains(PanelShortcut::compact));
    shell.welcome = true;
    hotKeys->updateCompactShortcut();
    EXPECT_TRUE(shell.notices.empty());
}

TEST_F(XcbKeyGrabberTest, KeysReachUsWhileOurOwnWindowHasTheFocus) {
    struct KeyWindow : QWindow {
        std::vector<int> keys;
        void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
    } window;
    // No auto-repeat within this test, however long starting xdotool takes.
    ASSERT_EQ(run("xset r rate 10000 25"), 0);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, vantorel::test::windowWaitMs));
    xdotool("key a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.keys == std::vector<int>{Qt::Key_A}; }, 5000));

    // The press that starts a grab always comes to the root window; the keys pressed during the
    // grab must too, or they would go to the focused window.
    startHotKeys();
    xdotool("keydown ctrl alt Right");
    ASSERT_TRUE(waitForMoves(1));
    xdotool("keydown Up");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.count(moveUp) == 1; }, 5000));
    xdotool("keyup Up Right alt ctrl");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !hotKeys->heldDirection(); }, 5000));
    EXPECT_EQ(shell.moves, (std::vector<Move>{moveRight, moveUp}));
    // The window saw Control and Alt go down, never an arrow.
    for (const int arrow : {Qt::Key_Right, Qt::Key_Up})
        EXPECT_EQ(std::count(window.keys.begin(), window.keys.end(), arrow), 0) << arrow;
}

TEST_F(XcbKeyGrabberTest, GrabsFollowTheKeyboardMapping) {
    startHotKeys();
    OtherClient other;
    const xcb_keycode_t original = other.keycode(keysymLeft);
    const xcb_keycode_t spare = other.unusedKeycode();
    ASSERT_NE(original, 0);
    ASSERT_NE(spare, 0);
    const std::vector<xcb_keysym_t> leftSyms = other.keysyms(original);
    const std::vector<xcb_keysym_t> none(leftSyms.size(), 0);
    // Left moves to another key code, as a new layout or xmodmap can make it.
    struct Restore {
        OtherClient& other;
        xcb_keycode_t original, spare;
        std::vector<xcb_keysym_t> leftSyms, none;
        ~Restore() {
            other.setKeysyms(spare, none);
            other.setKeysyms(original, leftSyms);
        }
    } restore{other, original, spare, leftSyms, none};
    other.setKeysyms(original, none);
    other.setKeysyms(spare, leftSyms);
    ASSERT_EQ(other.keycode(keysymLeft), spare);

    // xdotool types Left on the key code that gives it now. The grab follows the mapping once
    // its notification is handled, so the press is repeated until a move arrives.
    const auto pressUntilMoved = [&](std::size_t moves) {
        for (int attempt = 0; attempt < 25 && shell.moves.size() < moves; ++attempt) {
            xdotool("key ctrl+alt+Left");
            (void)QTest::qWaitFor([&] { return shell.moves.size() >= moves; }, 200);
        }
        return shell.moves.size() >= moves;
    };
    ASSERT_TRUE(pressUntilMoved(1)) << "Left on key code " << int(spare) << " is not grabbed";
    // The old key code gives nothing of ours now: it is not held any more.
    EXPECT_FALSE(other.heldElsewhere(original, control | alt));
    EXPECT_TRUE(other.heldElsewhere(spare, control | alt));

    // And back.
    other.setKeysyms(spare, none);
    other.setKeysyms(original, leftSyms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !other.heldElsewhere(spare, control | alt); }, 5000));
    EXPECT_TRUE(pressUntilMoved(2));
    EXPECT_EQ(shell.moves, (std::vector<Move>{moveLeft, moveLeft}));
}

TEST_F(XcbKeyGrabberTest, DestructionGivesUpEveryCombination) {
    startHotKeys();
    hotKeys->updateCompactShortcut();
    {
        OtherClient other;
        EXPECT_FALSE(other.grab(keysymDown, control | alt, {numLock}));
    }
    // Torn down while a key is held and repeating.
    ASSERT_EQ(run("xset r rate 100 25"), 0);
    xdotool("keydown ctrl alt Down");
    ASSERT_TRUE(waitForMoves(3));
    hotKeys.reset();
    grabber.reset();
    const auto moves = shell.moves.size();
    QTest::qWait(300);
    xdotool("keyup Down alt ctrl");
    EXPECT_EQ(shell.moves.size(), moves);

    OtherClient other;
    for (const xcb_keysym_t keysym : {keysymB, keysymLeft, keysymRight, keysymUp, keysymDown})
        EXPECT_TRUE(other.grab(keysym, control | alt)) << keysym;
}

TEST_F(XcbKeyGrabberTest, GrabsAreExclusiveWithinTheGrabberToo) {
    const KeyCombination combination{GrabKey::right, ModifierKeys::control | ModifierKeys::alt};
    EXPECT_FALSE(grabber->grab(combination, 0));
    EXPECT_TRUE(grabber->grab(combination, 7));
    EXPECT_FALSE(grabber->grab(combination, 8));
    EXPECT_FALSE(grabber->grab({GrabKey::left, combination.modifiers}, 7));
    grabber->release(7);
    EXPECT_TRUE(grabber->grab(combination, 8));
}

TEST_F(XcbKeyGrabberTest, ReleasedGrabReportsNothingMore) {
    std::vector<std::pair<GrabId, bool>> events;
    grabber->setHandler([&](GrabId id, bool pressed) {
        events.emplace_back(id, pressed);
        return true;
    });
    ASSERT_TRUE(grabber->grab({GrabKey::left, ModifierKeys::control | ModifierKeys::alt}, 42));
    xdotool("key ctrl+alt+Left");
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events, (std::vector<std::pair<GrabId, bool>>{{42, true}, {42, false}}));

    grabber->release(42);
    xdotool("key ctrl+alt+Left");
    QTest::qWait(300);
    EXPECT_EQ(events.size(), 2u);
    OtherClient other;
    EXPECT_TRUE(other.grab(keysymLeft, control | alt));
}

TEST_F(XcbKeyGrabberTest, HeldKeyGivesRepeatedPressesAndOneRelease) {
    ASSERT_EQ(run("xset r rate 200 25"), 0);
    std::vector<bool> events;
    grabber->setHandler([&](GrabId, bool pressed) {
        events.push_back(pressed);
        return true;
    });
    ASSERT_TRUE(grabber->grab({GrabKey::down, ModifierKeys::control | ModifierKeys::alt}, 3));
    xdotool("keydown ctrl alt Down");
    // The X server's own auto-repeat: after 200 ms, every 40 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 6; }, 5000));
    xdotool("keyup Down alt ctrl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.back(); }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(std::count(events.begin(), events.end(), false), 1);
    EXPECT_FALSE(events.back());
}

TEST_F(XcbKeyGrabberTest, QtWindowsKeepTheirAutoRepeat) {
    // The grabber shares Qt's connection; a key held in one of Qt's own windows must still
    // arrive as Qt reports auto-repeat: presses flagged as repeats, each with its release.
    // (Turning on the server's detectable auto-repeat for the connection would leave one
    // release and no flags.) Qt flags a repeat when, at the release, the press with the same
    // time already waits in its event queue; on a busy machine its reader thread can take the
    // two apart, and that one press then reads as new. So the flags are counted as "several",
    // not as "every press but the first".
    ASSERT_EQ(run("xset r rate 200 25"), 0);
    startHotKeys();
    struct KeyWindow : QWindow {
        int presses = 0;
        int repeats = 0;
        int releases = 0;
        bool firstFlagged = false;
        void keyPressEvent(QKeyEvent* event) override {
            if (event->key() != Qt::Key_A) return;
            if (++presses == 1) firstFlagged = event->isAutoRepeat();
            if (event->isAutoRepeat()) ++repeats;
        }
        void keyReleaseEvent(QKeyEvent* event) override {
            if (event->key() == Qt::Key_A) ++releases;
        }
    } window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, vantorel::test::windowWaitMs));
    xdotool("keydown a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.repeats >= 3; }, 5000));
    xdotool("keyup a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.releases == window.presses; }, 5000))
        << window.presses << " presses, " << window.releases << " releases";
    EXPECT_FALSE(window.firstFlagged);
    EXPECT_LT(window.repeats, window.presses);
}

// Ctrl+Alt+P, typed for real, hides the helper's pointer overlay at once and brings it back.
TEST_F(XcbKeyGrabberTest, ControlAltPHidesThePointerOverlayAndBringsItBack) {
    auto overlay = XcbPointerOverlay::connect(X11Application::session().displayName());
    ASSERT_TRUE(overlay);
    PointerScene scene;
    scene.apply(wire::HelperPointer{wire::PointerPoint{0.5, 0.5}}, PointerScene::Clock::now());
    bool hidden = false;
    auto redraw = [&] {
        if (hidden)
            overlay->hide();
        else
            overlay->show(0, scene, PointerScene::Clock::now());
    };
    auto hooks = shell.hooks();
    hooks.togglePointer = [&] {
        hidden = !hidden;
        redraw();
        ++shell.pointerToggles;
    };
    hotKeys = std::make_unique<PanelHotKeys>(*grabber, std::move(hooks));
    hotKeys->registerShortcuts();
    EXPECT_TRUE(shell.notices.empty());
    redraw();

    xcb_connection_t* c = xcb_connect(X11Application::session().displayName().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto mapped = [&] {
        auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, overlay->window()), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    };
    EXPECT_TRUE(mapped());
    xdotool("key ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.pointerToggles == 1; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !mapped(); }, 5000)) << "hidden";
    xdotool("key ctrl+alt+p");
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.pointerToggles == 2; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return mapped(); }, 5000)) << "back again";
    // Plain P and other combinations are not ours.
    xdotool("key p ctrl+p alt+p");
    xdotool("key ctrl+alt+Left");
    ASSERT_TRUE(waitForMoves(1));
    EXPECT_EQ(shell.pointerToggles, 2);
    xcb_disconnect(c);
}

// Ctrl+Alt+X, typed for real, stops remote control even while the helper's injected Shift (or
// Super, or Caps Lock) is down; the helper's own Ctrl+Alt+X never reaches the X server.
TEST_F(XcbKeyGrabberTest, ControlAltXStopsControlWhateverTheHelperHoldsAndTheHelperCannotPressIt) {
    int stops = 0;
    auto hooks = shell.hooks();
    hooks.stopControl = [&] { ++stops; };
    hotKeys = std::make_unique<PanelHotKeys>(*grabber, std::move(hooks));
    hotKeys->registerShortcuts();
    EXPECT_TRUE(shell.notices.empty());
    EXPECT_EQ(shell.modifiers.at(PanelShortcut::stopControl), ctrlAltMask);

    auto injector = XcbInputInjector::connect(X11Application::session().displayName());
    ASSERT_TRUE(injector);
    OtherClient other;
    const auto inject = [&](const char* code, bool down) { injector->inject(0, wire::KeyPress{code, down}); };

    xdotool("key ctrl+alt+x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 5000));
    // A Shift the helper left down, then Super as well: the person's key still stops control.
    inject("ShiftLeft", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (other.modifierState() & shift) != 0; }, 5000));
    xdotool("key ctrl+alt+x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 2; }, 5000));
    inject("MetaLeft", true);
    xdotool("key ctrl+alt+x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 3; }, 5000));
    injector->releaseAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (other.modifierState() & (shift | super)) == 0; }, 5000));

    // The helper's Control, Alt and X: the X is not injected, so nothing stops and no X is down.
    inject("ControlLeft", true);
    inject("AltLeft", true);
    inject("KeyX", true);
    inject("KeyX", false);
    injector->releaseAll();
    xdotool("key ctrl+alt+Left");  // behind the helper's keys: once it is seen, so would they be
    ASSERT_TRUE(waitForMoves(1));
    EXPECT_EQ(stops, 3);
    // Plain X and Ctrl+X are not ours.
    xdotool("key x ctrl+x");
    xdotool("key ctrl+alt+Right");
    ASSERT_TRUE(waitForMoves(2));
    EXPECT_EQ(stops, 3);
}

TEST(XcbKeyGrabberWithoutX11, EveryKeyIsUnavailable) {
    XcbKeyGrabber grabber(nullptr, XCB_WINDOW_NONE);
    EXPECT_EQ(grabber.keyRepeat(), (KeyRepeat{660ms, 40ms}));
    test::RecordingShell shell;
    {
        PanelHotKeys hotKeys(grabber, shell.hooks());
        hotKeys.registerShortcuts();
        hotKeys.updateCompactShortcut();
    }
    EXPECT_TRUE(shell.modifiers.empty());
    EXPECT_EQ(shell.notices, (Notices{"Move Left unavailable: Ctrl+Alt+Left and Ctrl+Super+Shift+Left.",
                                      "Move Right unavailable: Ctrl+Alt+Right and Ctrl+Super+Shift+Right.",
                                      "Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.",
                                      "Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down.",
                                      "Ctrl+Alt+B is unavailable."}));
}

}  // namespace
}  // namespace vantorel::ui
