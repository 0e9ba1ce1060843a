// PanelHotKeys over FakeKeyGrabber: registration with its fallback, notices and masks, the
// compact key's life with the welcome screen, and held keys with the repeat on Qt's timers.
#include "app/ui/hotkeys/FakeKeyGrabber.h"
#include "app/ui/hotkeys/PanelHotKeys.h"
#include "tests/ui/hotkeys/RecordingShell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace vantorel::ui {
namespace {

using namespace std::chrono_literals;
using Modifiers = std::map<PanelShortcut, std::uint32_t>;
using Notices = std::vector<std::string>;

// The repeat runs on QTimer: one QCoreApplication for the whole process.
class CoreApplication : public testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    // Ends the application once the last test has run, rather than leaving it to the destruction
    // of the environment object.
    void TearDown() override { app_.reset(); }

private:
    // QCoreApplication keeps a reference to argc and goes on using argv, so both are members
    // instead of locals in SetUp. Being declared before app_, they also outlive it.
    int argc_ = 1;
    char name_[32] = "ui_hotkeys_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the pointer and it must not be deleted here; the variable exists
// only to make the call happen.
[[maybe_unused]] testing::Environment* const coreApplication = testing::AddGlobalTestEnvironment(new CoreApplication);

// The first choice for every arrow. The cases below expect mask 0x1800 where it is granted.
constexpr ModifierKeys controlOption = ModifierKeys::control | ModifierKeys::alt;
// The fallback, tried for an arrow whose first choice is refused. The cases expect mask 0x1300 for
// it.
constexpr ModifierKeys controlCommandShift = ModifierKeys::control | ModifierKeys::super | ModifierKeys::shift;

using test::Move;

class PanelHotKeysTest : public testing::Test {
protected:
    // Separate from SetUp because a test must first take combinations, set the key repeat or seed
    // the shell. Only the four arrows are grabbed here; the compact key waits for
    // updateCompactShortcut.
    void start() {
        hotKeys = std::make_unique<PanelHotKeys>(grabber, shell.hooks());
        hotKeys->registerShortcuts();
    }
    std::size_t count(Move move) const { return shell.count(move); }

    FakeKeyGrabber grabber;
    test::RecordingShell shell;
    // Declared last so that it is destroyed first: its destruction gives up grabs in grabber, and
    // its hooks point into shell.
    std::unique_ptr<PanelHotKeys> hotKeys;
};

constexpr Move left = test::moveLeft;
constexpr Move right = test::moveRight;
constexpr Move up = test::moveUp;
constexpr Move down = test::moveDown;

// --- Registration of the movement keys ---

struct RegistrationCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    // Combinations that are already held elsewhere when registration starts.
    std::vector<KeyCombination> taken;
    // An arrow that gets neither combination has no entry at all, not a zero mask.
    Modifiers expectedModifiers;
    // Compared as a list, so the order of the notices counts as well as their text.
    Notices expectedNotices;
};

class RegistrationTest : public PanelHotKeysTest, public testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTest, PublishesMasksAndNotices) {
    for (const auto& combination : GetParam().taken) grabber.take(combination);
    start();
    EXPECT_EQ(shell.modifiers, GetParam().expectedModifiers);
    EXPECT_EQ(shell.notices, GetParam().expectedNotices);
    // Exactly the published combinations are held.
    std::size_t held = 0;
    const std::pair<PanelShortcut, GrabKey> keys[] = {{PanelShortcut::left, GrabKey::left},
                                                      {PanelShortcut::right, GrabKey::right},
                                                      {PanelShortcut::up, GrabKey::up},
                                                      {PanelShortcut::down, GrabKey::down}};
    for (const auto& [shortcut, key] : keys) {
        const auto entry = shell.modifiers.find(shortcut);
        if (entry == shell.modifiers.end()) continue;
        ++held;
        EXPECT_TRUE(grabber.holds({key, entry->second == ctrlAltMask ? controlOption : controlCommandShift}));
    }
    EXPECT_EQ(grabber.grabCount(), held);
}

// Has no compact entry, so comparing the whole map with it also proves that the compact mask is
// absent.
const Modifiers allControlOption = {{PanelShortcut::left, 0x1800},
                                    {PanelShortcut::right, 0x1800},
                                    {PanelShortcut::up, 0x1800},
                                    {PanelShortcut::down, 0x1800}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationTest,
    testing::Values(
        RegistrationCase{"AllFree", {}, allControlOption, {}},
        RegistrationCase{"ControlOptionLeftTaken",
                         {{GrabKey::left, controlOption}},
                         {{PanelShortcut::left, 0x1300},
                          {PanelShortcut::right, 0x1800},
                          {PanelShortcut::up, 0x1800},
                          {PanelShortcut::down, 0x1800}},
                         {"Move Left: use Ctrl+Super+Shift+Left."}},
        RegistrationCase{"BothUpCombinationsTaken",
                         {{GrabKey::up, controlOption}, {GrabKey::up, controlCommandShift}},
                         {{PanelShortcut::left, 0x1800}, {PanelShortcut::right, 0x1800}, {PanelShortcut::down, 0x1800}},
                         {"Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up."}},
        RegistrationCase{
            "MixedInKeyOrder",
            {{GrabKey::down, controlOption}, {GrabKey::down, controlCommandShift}, {GrabKey::right, controlOption}},
            {{PanelShortcut::left, 0x1800}, {PanelShortcut::right, 0x1300}, {PanelShortcut::up, 0x1800}},
            {"Move Right: use Ctrl+Super+Shift+Right.",
             "Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down."}},
        RegistrationCase{"EveryControlOptionTaken",
                         {{GrabKey::left, controlOption},
                          {GrabKey::right, controlOption},
                          {GrabKey::up, controlOption},
                          {GrabKey::down, controlOption}},
                         {{PanelShortcut::left, 0x1300},
                          {PanelShortcut::right, 0x1300},
                          {PanelShortcut::up, 0x1300},
                          {PanelShortcut::down, 0x1300}},
                         {"Move Left: use Ctrl+Super+Shift+Left.", "Move Right: use Ctrl+Super+Shift+Right.",
                          "Move Up: use Ctrl+Super+Shift+Up.", "Move Down: use Ctrl+Super+Shift+Down."}},
        RegistrationCase{"EverythingTaken",
                         {{GrabKey::left, controlOption},
                          {GrabKey::left, controlCommandShift},
                          {GrabKey::right, controlOption},
                          {GrabKey::right, controlCommandShift},
                          {GrabKey::up, controlOption},
                          {GrabKey::up, controlCommandShift},
                          {GrabKey::down, controlOption},
                          {GrabKey::down, controlCommandShift}},
                         {},
                         {"Move Left unavailable: Ctrl+Alt+Left and Ctrl+Super+Shift+Left.",
                          "Move Right unavailable: Ctrl+Alt+Right and Ctrl+Super+Shift+Right.",
                          "Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.",
                          "Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelHotKeysTest, RegistrationKeepsWhatTheModelAlreadyHolds) {
    shell.modifiers = {{PanelShortcut::compact, 0x1800}};
    shell.notices = {"Ctrl+Alt+B is unavailable."};
    grabber.take({GrabKey::left, controlOption});
    start();
    EXPECT_EQ(shell.modifiers.at(PanelShortcut::compact), 0x1800u);
    EXPECT_EQ(shell.notices,
              (Notices{"Ctrl+Alt+B is unavailable.", "Move Left: use Ctrl+Super+Shift+Left."}));
}

TEST_F(PanelHotKeysTest, RegisteringAgainChangesNothing) {
    grabber.take({GrabKey::left, controlOption});
    start();
    const int attempts = grabber.attempts();
    hotKeys->registerShortcuts();
    EXPECT_EQ(grabber.attempts(), attempts);
    EXPECT_EQ(shell.notices, Notices{"Move Left: use Ctrl+Super+Shift+Left."});
}

// The taken combination is not ours, so its press goes unhandled and adds no move. The single left
// move comes from the fallback.
TEST_F(PanelHotKeysTest, FallbackCombinationMovesThePanel) {
    grabber.take({GrabKey::left, controlOption});
    start();
    EXPECT_FALSE(grabber.press({GrabKey::left, controlOption}));
    EXPECT_TRUE(grabber.press({GrabKey::left, controlCommandShift}));
    grabber.unpress({GrabKey::left, controlCommandShift});
    EXPECT_EQ(shell.moves, std::vector<Move>{left});
}

// --- The compact key ---

TEST_F(PanelHotKeysTest, CompactKeyExistsOnlyOutsideTheWelcomeScreen) {
    start();
    shell.welcome = true;
    // The tests call this after each change of shell.welcome; the key is taken or given up in this
    // call.
    hotKeys->updateCompactShortcut();
    EXPECT_FALSE(grabber.holds({GrabKey::b, controlOption}));
    EXPECT_FALSE(shell.modifiers.contains(PanelShortcut::compact));

    shell.welcome = false;
    hotKeys->updateCompactShortcut();
    EXPECT_TRUE(grabber.holds({GrabKey::b, controlOption}));
    EXPECT_EQ(shell.modifiers.at(PanelShortcut::compact), 0x1800u);
    EXPECT_TRUE(shell.notices.empty());

    // A press toggles, its release does not.
    EXPECT_TRUE(grabber.press({GrabKey::b, controlOption}));
    // The release counts as handled although it changes nothing.
    EXPECT_TRUE(grabber.unpress({GrabKey::b, controlOption}));
    EXPECT_EQ(shell.toggles, 1);

    // Leaving the welcome screen again while registered: no second grab.
    const int attempts = grabber.attempts();
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(grabber.attempts(), attempts);

    shell.welcome = true;
    hotKeys->updateCompactShortcut();
    EXPECT_FALSE(grabber.holds({GrabKey::b, controlOption}));
    EXPECT_FALSE(shell.modifiers.contains(PanelShortcut::compact));
    // Only the compact entry went; the four arrows keep their masks.
    EXPECT_EQ(shell.modifiers, allControlOption);
    EXPECT_EQ(shell.toggles, 1);
}

TEST_F(PanelHotKeysTest, CompactNoticeLivesAsLongAsTheFailedAttempt) {
    grabber.take({GrabKey::b, controlOption});
    grabber.take({GrabKey::up, controlOption});
    start();
    const Notices movement{"Move Up: use Ctrl+Super+Shift+Up."};
    const Notices withCompact{"Move Up: use Ctrl+Super+Shift+Up.", "Ctrl+Alt+B is unavailable."};

    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.notices, withCompact);
    EXPECT_FALSE(shell.modifiers.contains(PanelShortcut::compact));
    // Another report of the same screen tries again and still lists the notice once.
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.notices, withCompact);

    shell.welcome = true;
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.notices, movement);

    shell.welcome = false;
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.notices, withCompact);

    // The other client let go: the next attempt succeeds and its notice goes.
    grabber.giveBack({GrabKey::b, controlOption});
    hotKeys->updateCompactShortcut();
    EXPECT_EQ(shell.notices, movement);
    EXPECT_EQ(shell.modifiers.at(PanelShortcut::compact), 0x1800u);
}

TEST_F(PanelHotKeysTest, CompactKeyDoesNotTouchAHeldDirection) {
    // Ten seconds is far beyond the length of the test, so no repeat can add to what the presses
    // do.
    grabber.setKeyRepeat({10s, 10s});
    start();
    hotKeys->updateCompactShortcut();
    grabber.press({GrabKey::right, controlOption});
    grabber.press({GrabKey::b, controlOption});
    grabber.unpress({GrabKey::b, controlOption});
    EXPECT_EQ(hotKeys->heldDirection(), PanelShortcut::right);
    EXPECT_EQ(shell.toggles, 1);
}

// --- The event path ---

TEST_F(PanelHotKeysTest, HotKeyIdsNameTheFiveShortcuts) {
    grabber.setKeyRepeat({10s, 10s});
    start();
    // Ids 1 to 5 are in use: 0 and 6 lie just outside that range, the others well beyond it. Press
    // and release must both be refused.
    for (const GrabId id : {0u, 6u, 7u, 255u, 0xffffffffu}) {
        EXPECT_FALSE(grabber.deliver(id, true)) << id;
        EXPECT_FALSE(grabber.deliver(id, false)) << id;
    }
    EXPECT_TRUE(shell.moves.empty());
    EXPECT_EQ(shell.toggles, 0);

    // No compact grab exists here, since updateCompactShortcut was not called. deliver hands the
    // id straight to the handler, so this checks the id's meaning alone.
    EXPECT_TRUE(grabber.deliver(1, true));
    EXPECT_EQ(shell.toggles, 1);
    const std::pair<GrabId, Move> movements[] = {{2, left}, {3, right}, {4, up}, {5, down}};
    for (const auto& [id, move] : movements) {
        EXPECT_TRUE(grabber.deliver(id, true)) << id;
        EXPECT_EQ(shell.moves.back(), move) << id;
        EXPECT_TRUE(grabber.deliver(id, false)) << id;
    }
    // One move for each press; the four releases added none.
    EXPECT_EQ(shell.moves.size(), 4u);
}

// --- Held keys and the repeat ---

TEST_F(PanelHotKeysTest, PressMovesOnceAtOnceAndAQuickReleaseStopsIt) {
    grabber.setKeyRepeat({100ms, 10ms});
    start();
    grabber.press({GrabKey::down, controlOption});
    // No event loop has run since the press, so this move comes from the press itself and not from
    // a timer.
    EXPECT_EQ(shell.moves, std::vector<Move>{down});
    grabber.unpress({GrabKey::down, controlOption});
    EXPECT_FALSE(hotKeys->heldDirection());
    // Four times the delay. A timer that survived the release would add about (400 - 100) / 10 =
    // 30 moves.
    QTest::qWait(400);
    EXPECT_EQ(shell.moves, std::vector<Move>{down});
}

TEST_F(PanelHotKeysTest, RepeatWaitsForTheDelay) {
    // Using the interval for the first wait would give hundreds of moves within the 300 ms below.
    grabber.setKeyRepeat({10s, 1ms});
    start();
    grabber.press({GrabKey::right, controlOption});
    QTest::qWait(300);
    EXPECT_EQ(shell.moves, std::vector<Move>{right});
}

TEST_F(PanelHotKeysTest, RepeatWaitsTheIntervalAfterTheFirstRepeat) {
    // The reverse case: a timer that kept the 20 ms delay for later repeats would add about 15
    // moves in 300 ms.
    grabber.setKeyRepeat({20ms, 10s});
    start();
    grabber.press({GrabKey::up, controlOption});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.moves.size() >= 2; }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(shell.moves, (std::vector<Move>{up, up}));
}

TEST_F(PanelHotKeysTest, HeldKeyRepeatsEveryIntervalUntilReleased) {
    grabber.setKeyRepeat({50ms, 20ms});
    start();
    QElapsedTimer held;
    // Started before the press and read after the release, so elapsed covers the whole hold and
    // the upper bound stays valid on a slow machine.
    held.start();
    grabber.press({GrabKey::left, controlOption});
    QTest::qWait(600);
    grabber.unpress({GrabKey::left, controlOption});
    const auto elapsed = held.elapsed();
    const auto moves = shell.moves.size();
    EXPECT_EQ(count(left), moves);
    // About 1 + (600 - 50) / 20 = 28; a busy machine delivers fewer timer events, never more.
    EXPECT_GE(moves, 6u);
    // For 600 ms this allows 2 + 550 / 20 = 29 moves: the press, 27 full intervals and one to
    // spare.
    EXPECT_LE(moves, static_cast<std::size_t>(2 + (elapsed - 50) / 20));
    QTest::qWait(200);
    EXPECT_EQ(shell.moves.size(), moves);
}

TEST_F(PanelHotKeysTest, RepeatedPressesOfTheHeldKeyAddNothing) {
    grabber.setKeyRepeat({10s, 10s});
    start();
    // Presses without a release between them, as a keyboard's own auto-repeat sends them. Were
    // each to move the panel, they would add to the timer's repeat.
    for (int i = 0; i < 5; ++i) grabber.press({GrabKey::right, controlOption});
    EXPECT_EQ(shell.moves, std::vector<Move>{right});
}

TEST_F(PanelHotKeysTest, NewDirectionReplacesTheHeldOneAndOutlivesItsRelease) {
    grabber.setKeyRepeat({20ms, 20ms});
    start();
    grabber.press({GrabKey::right, controlOption});
    grabber.press({GrabKey::up, controlOption});
    EXPECT_EQ(shell.moves, (std::vector<Move>{right, up}));
    EXPECT_EQ(hotKeys->heldDirection(), PanelShortcut::up);

    // The superseded key's release does not stop the newer direction.
    grabber.unpress({GrabKey::right, controlOption});
    EXPECT_EQ(hotKeys->heldDirection(), PanelShortcut::up);
    const auto upBefore = count(up);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count(up) >= upBefore + 3; }, 5000));
    // Still the one move from its press: Up's press ended Right's repeat, although Right had not
    // been released yet.
    EXPECT_EQ(count(right), 1u);

    grabber.unpress({GrabKey::up, controlOption});
    EXPECT_FALSE(hotKeys->heldDirection());
    const auto moves = shell.moves.size();
    QTest::qWait(200);
    EXPECT_EQ(shell.moves.size(), moves);
}

TEST_F(PanelHotKeysTest, ZeroIntervalDoesNotSpin) {
    // A QTimer with interval 0 fires whenever the event loop is idle, which would flood the panel
    // with moves.
    grabber.setKeyRepeat({0ms, 0ms});
    start();
    QElapsedTimer held;
    held.start();
    grabber.press({GrabKey::down, controlOption});
    QTest::qWait(100);
    grabber.unpress({GrabKey::down, controlOption});
    // At most one repeat per millisecond.
    EXPECT_LE(shell.moves.size(), static_cast<std::size_t>(2 + held.elapsed()));
}

TEST_F(PanelHotKeysTest, DestructionStopsTheRepeatAndReleasesEveryGrab) {
    grabber.setKeyRepeat({10ms, 10ms});
    start();
    hotKeys->updateCompactShortcut();
    // The four arrows and the compact key.
    EXPECT_EQ(grabber.grabCount(), 5u);
    grabber.press({GrabKey::left, controlOption});
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell.moves.size() >= 2; }, 5000));

    // The key is still down and its repeat has been seen running, so destruction alone has to stop
    // the timer.
    hotKeys.reset();
    EXPECT_EQ(grabber.grabCount(), 0u);
    EXPECT_FALSE(grabber.hasHandler());
    const auto moves = shell.moves.size();
    // Ten intervals, enough for a surviving timer to show itself.
    QTest::qWait(100);
    EXPECT_EQ(shell.moves.size(), moves);
}

// --- The helper pointer's key ---

TEST_F(PanelHotKeysTest, ControlOptionPTogglesThePointerAndIsReportedWhenTaken) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "taken" : "free");
        FakeKeyGrabber keys;
        test::RecordingShell recorded;
        if (taken) keys.take({GrabKey::p, controlOption});
        auto hooks = recorded.hooks();
        hooks.togglePointer = [&] { ++recorded.pointerToggles; };
        PanelHotKeys pointerKeys(keys, std::move(hooks));
        pointerKeys.registerShortcuts();
        EXPECT_EQ(keys.holds({GrabKey::p, controlOption}), !taken);
        EXPECT_EQ(keys.press({GrabKey::p, controlOption}), !taken);
        EXPECT_EQ(keys.unpress({GrabKey::p, controlOption}), !taken);
        keys.press({GrabKey::p, controlOption});
        EXPECT_EQ(recorded.pointerToggles, taken ? 0 : 2) << "a press toggles, a release does not";
        EXPECT_EQ(recorded.notices,
                  taken ? std::vector<std::string>{pointerUnavailableNotice} : std::vector<std::string>{});
        EXPECT_FALSE(recorded.modifiers.contains(PanelShortcut::compact));
    }
}

}  // namespace
}  // namespace vantorel::ui
