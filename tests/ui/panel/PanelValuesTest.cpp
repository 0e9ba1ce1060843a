// The panel's size modes and the settings' shortcut rows, as plain values.
#include "app/ui/panel/CompactStrip.h"
#include "app/ui/panel/PanelSizing.h"
#include "app/ui/panel/ShortcutRows.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Position 100,50 and size 460x560, the place the panel leaves for the welcome screen. The numbers
// come back below as the restored width and the first session height.
constexpr PanelFrame start{100, 50, 460, 560};

TEST(PanelSizingTest, WelcomeIsFixedAndReturnsToTheSizeItLeft) {
    PanelSizing sizing;
    // The setters take the window's present frame and return the new one, or nothing if the window
    // may stay as it is. That is why the tests feed each result into the next call. Here the
    // position stays and 460x560 becomes 400x240.
    auto welcome = sizing.setWelcome(true, start);
    ASSERT_TRUE(welcome);
    EXPECT_EQ(*welcome, (PanelFrame{100, 50, 400, 240}));
    EXPECT_FALSE(sizing.resizable());
    EXPECT_TRUE(sizing.showsCloseButton());
    EXPECT_EQ(sizing.minimum(), (PanelSize{400, 240}));
    EXPECT_EQ(sizing.maximum(), (PanelSize{400, 240}));
    // The frame passed in is already the welcome one. Had this call stored it as the size to
    // return to, leaving would give 400x240 below instead of 460x560.
    EXPECT_FALSE(sizing.setWelcome(true, *welcome)) << "entering twice does nothing";

    auto left = sizing.setWelcome(false, *welcome);
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, start);
    EXPECT_TRUE(sizing.resizable());
    EXPECT_FALSE(sizing.showsCloseButton());
    EXPECT_EQ(sizing.minimum(), (PanelSize{380, 340}));
    EXPECT_FALSE(sizing.setWelcome(false, *left)) << "leaving twice does nothing";
}

TEST(PanelSizingTest, SigningInFitsTheLauncherThenASessionRestoresItsHeight) {
    PanelSizing sizing;
    // The results are dereferenced unchecked, so these calls must be real changes of mode. The
    // calls expected to change nothing are tested for an empty result instead.
    PanelFrame frame = *sizing.setWelcome(true, start);
    frame = *sizing.setWelcome(false, frame);
    // 151.2 becomes 152, since rounding down would cut the content. Minimum and maximum height are
    // then both 152, which leaves just the width for the person to change.
    frame = *sizing.fitLauncher(151.2, frame);
    EXPECT_EQ(frame, (PanelFrame{100, 50, 460, 152})) << "width kept, height fitted and rounded up";
    EXPECT_EQ(sizing.minimum(), (PanelSize{380, 152}));
    EXPECT_EQ(sizing.maximum().height, 152);
    EXPECT_FALSE(sizing.fitLauncher(151.9, frame)) << "the same rounded height changes nothing";

    // An empty height asks for session sizing. The 560 was not passed in here: the frame is 152
    // high, so the height has to come from what was remembered before the welcome screen.
    frame = *sizing.fitLauncher(std::nullopt, frame);
    EXPECT_EQ(frame, (PanelFrame{100, 50, 460, 560})) << "the session height";
    EXPECT_EQ(sizing.minimum(), (PanelSize{380, 340}));
    EXPECT_FALSE(sizing.fitLauncher(std::nullopt, frame)) << "already in session sizing";

    // The person makes the session 700 high; back in the launcher and in a session again: 700.
    frame.height = 700;
    // The sizing learns of the person's 700 from the frame handed in on the way to the launcher. A
    // caller that passed a stale frame would lose that height.
    frame = *sizing.fitLauncher(151, frame);
    EXPECT_EQ(frame.height, 151);
    frame = *sizing.fitLauncher(std::nullopt, frame);
    EXPECT_EQ(frame, (PanelFrame{100, 50, 460, 700}));
}

TEST(PanelSizingTest, CompactStripFitsItsContentAndRestoresTheExactSize) {
    struct Case {
        const char* name;
        std::optional<double> launcher;  // none: session sizing
        PanelFrame before;
    };
    const Case cases[] = {{"session", std::nullopt, {30, 40, 512, 633}}, {"launcher", 150.0, {30, 40, 470, 150}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSizing sizing;
        PanelFrame frame = *sizing.setWelcome(true, start);
        frame = *sizing.setWelcome(false, frame);
        if (c.launcher) frame = *sizing.fitLauncher(c.launcher, frame);
        // Stands for a window the person has moved and resized since. In the launcher case the
        // height has to stay 150, the height just fitted, as that mode fixes it.
        frame = c.before;

        PanelFrame strip = *sizing.setCompact(true, frame);
        EXPECT_EQ(strip, (PanelFrame{30, 40, 132, 32}));
        EXPECT_FALSE(sizing.resizable());
        EXPECT_FALSE(sizing.fitLauncher(300, strip)) << "content reports are ignored while compact";
        // 90.5 lies under the floor of 132, which is the strip's width already, so there is no new
        // frame. 180.2 next rounds up to 181 and widens it.
        EXPECT_FALSE(sizing.fitCompact(90.5, strip)) << "never narrower than 132";
        strip = *sizing.fitCompact(180.2, strip);
        EXPECT_EQ(strip, (PanelFrame{30, 40, 181, 32}));

        PanelFrame back = *sizing.setCompact(false, strip);
        EXPECT_EQ(back, c.before) << "exact size, same top edge";
        // The mode behind the strip survives folding: minimum height 150 for the launcher, 340 for
        // a session. The report of 300 made while compact has left no trace.
        EXPECT_EQ(sizing.minimum().height, c.launcher ? *c.launcher : 340);
        EXPECT_FALSE(sizing.fitCompact(200, back)) << "only while compact";
    }
}

TEST(PanelSizingTest, WelcomeLeavesCompactFirstAndRemembersTheSessionHeight) {
    PanelSizing sizing;
    PanelFrame frame = *sizing.setWelcome(true, start);
    frame = *sizing.setWelcome(false, frame);
    EXPECT_FALSE(sizing.fitLauncher(std::nullopt, frame)) << "already session sizing";
    frame.height = 620;
    frame = *sizing.fitLauncher(140, frame);  // launcher, session height 620 kept
    frame = *sizing.setCompact(true, frame);
    // Folding has to be undone before the size is remembered, or the strip's 32 would come back
    // after the next sign-in. The remembered size joins the width 460 with the session height 620,
    // not the launcher's 140.
    frame = *sizing.setWelcome(true, frame);  // e.g. signed out while compact
    EXPECT_FALSE(sizing.compact());
    EXPECT_EQ(frame, (PanelFrame{100, 50, 400, 240}));
    EXPECT_EQ(sizing.preWelcomeSize(), (PanelSize{460, 620})) << "the session height, not the launcher's";
}

TEST(ShortcutRowsTest, RowsFollowTheRegisteredCombinations) {
    using S = PanelShortcut;
    constexpr std::uint32_t co = ctrlAltMask;
    constexpr std::uint32_t ccs = ctrlSuperShiftMask;
    struct Case {
        const char* name;
        // Holds the combinations that could be registered. A key that is absent here could not be
        // grabbed in either form.
        std::map<PanelShortcut, std::uint32_t> modifiers;
        std::vector<std::pair<std::string, std::string>> rows;  // label, short form
    };
    // The four arrows share one row if they were registered with the same modifiers. One that
    // differs or is missing splits them into four rows. A missing compact key still gets a row
    // reading "Unavailable", while the pointer's row is left out without its key.
    const Case cases[] = {
        {"all Ctrl+Alt",
         {{S::compact, co}, {S::left, co}, {S::right, co}, {S::up, co}, {S::down, co}},
         {{"Compact or expand", "Ctrl+Alt+B"}, {"Move panel", "Ctrl+Alt+Arrows"}}},
        {"all fell back",
         {{S::left, ccs}, {S::right, ccs}, {S::up, ccs}, {S::down, ccs}},
         {{"Compact or expand", "Unavailable"}, {"Move panel", "Ctrl+Super+Shift+Arrows"}}},
        {"one fell back",
         {{S::compact, co}, {S::left, ccs}, {S::right, co}, {S::up, co}, {S::down, co}},
         {{"Compact or expand", "Ctrl+Alt+B"},
          {"Move left", "Ctrl+Super+Shift+Left"},
          {"Move right", "Ctrl+Alt+Right"},
          {"Move up", "Ctrl+Alt+Up"},
          {"Move down", "Ctrl+Alt+Down"}}},
        {"with the helper pointer's key",
         {{S::compact, co}, {S::left, co}, {S::right, co}, {S::up, co}, {S::down, co}, {S::pointer, co}},
         {{"Compact or expand", "Ctrl+Alt+B"},
          {"Move panel", "Ctrl+Alt+Arrows"},
          {"Hide or show the helper's pointer", "Ctrl+Alt+P"}}},
        {"one missing",
         {{S::left, co}, {S::right, co}, {S::up, co}},
         {{"Compact or expand", "Unavailable"},
          {"Move left", "Ctrl+Alt+Left"},
          {"Move right", "Ctrl+Alt+Right"},
          {"Move up", "Ctrl+Alt+Up"},
          {"Move down", "Unavailable"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> rows;
        for (const ShortcutRow& row : shortcutRows(c.modifiers)) rows.emplace_back(row.label, row.shortForm);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST(ShortcutRowsTest, SpokenForms) {
    // The spoken form writes out what the short form abbreviates: "Ctrl" becomes "Control" and
    // "Arrows" becomes "Arrow keys".
    EXPECT_EQ(shortcutRow("Move panel", "Arrows", ctrlAltMask).accessibleText(),
              "Move panel, Control+Alt+Arrow keys");
    EXPECT_EQ(shortcutRow("Move panel", "Arrows", ctrlSuperShiftMask).accessibleText(),
              "Move panel, Control+Super+Shift+Arrow keys");
    EXPECT_EQ(shortcutRow("Move up", "Up", std::nullopt).accessibleText(), "Move up, unavailable");
    EXPECT_EQ(shortcutRow("Compact or expand", "B", ctrlAltMask).spoken, "Control+Alt+B");
}

TEST(ShortcutRowsTest, FourMovementNoticesOfOneKindBecomeOneLine) {
    const std::string compact = "Ctrl+Alt+B is unavailable.";
    struct Case {
        const char* name;
        std::vector<std::string> notices;
        std::vector<std::string> lines;
    };
    // The joined line stands where the movement notices stood, so the compact notice keeps its
    // place before or after it. Three notices of one kind and one of the other are not joined,
    // because a single line would be wrong for one key.
    const Case cases[] = {
        {"all four fell back",
         {compact, "Move Left: use Ctrl+Super+Shift+Left.", "Move Right: use Ctrl+Super+Shift+Right.",
          "Move Up: use Ctrl+Super+Shift+Up.", "Move Down: use Ctrl+Super+Shift+Down."},
         {compact, "Move panel: use Ctrl+Super+Shift+Arrows."}},
        {"all four unavailable",
         {"Move Left unavailable: Ctrl+Alt+Left and Ctrl+Super+Shift+Left.",
          "Move Right unavailable: Ctrl+Alt+Right and Ctrl+Super+Shift+Right.",
          "Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.",
          "Move Down unavailable: Ctrl+Alt+Down and Ctrl+Super+Shift+Down.", compact},
         {"Move panel unavailable: Ctrl+Alt+Arrows and Ctrl+Super+Shift+Arrows.", compact}},
        {"mixed kinds stay one per key",
         {"Move Left: use Ctrl+Super+Shift+Left.", "Move Right: use Ctrl+Super+Shift+Right.",
          "Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.", "Move Down: use Ctrl+Super+Shift+Down."},
         {"Move Left: use Ctrl+Super+Shift+Left.", "Move Right: use Ctrl+Super+Shift+Right.",
          "Move Up unavailable: Ctrl+Alt+Up and Ctrl+Super+Shift+Up.", "Move Down: use Ctrl+Super+Shift+Down."}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(condensedNotices(c.notices), c.lines);
    }
}

TEST(CompactStripTest, ElapsedSharingTime) {
    using std::chrono::seconds;
    // Minutes are padded just when hours stand before them: 65 s is 1:05, while 3723 s = 3600 + 2
    // * 60 + 3 is 1:02:03. 3599 s is the last value without an hour.
    EXPECT_EQ(CompactStrip::elapsedText(seconds(0)).toStdString(), "0:00");
    EXPECT_EQ(CompactStrip::elapsedText(seconds(65)).toStdString(), "1:05");
    EXPECT_EQ(CompactStrip::elapsedText(seconds(3599)).toStdString(), "59:59");
    EXPECT_EQ(CompactStrip::elapsedText(seconds(3723)).toStdString(), "1:02:03");
}

}  // namespace
}  // namespace vantorel
