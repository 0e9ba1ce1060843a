// The host app's panel in a real window under openbox: size modes and window-manager hints read
// back from the X server, the whole flow from sign-in to quit against the scriptable session
// server, the settings, the quit confirmation, movement limits, and the panel left out of its
// own screen capture. Screenshots of each layout go to $VANTOREL_ARTIFACTS/panel.
#include "tests/ui/panel/PanelFixture.h"

#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "app/ui/conversation/ConversationView.h"
#include "app/ui/hotkeys/FakeKeyGrabber.h"
#include "app/ui/panel/AudioSwitch.h"
#include "app/ui/panel/CompactStrip.h"
#include "app/ui/panel/ExpandedPanel.h"
#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/panel/PanelSizing.h"
#include "app/ui/panel/PanelView.h"
#include "app/ui/panel/SessionControls.h"
#include "app/ui/panel/SettingsPopover.h"
#include "app/ui/panel/WelcomeScreen.h"

#include <boost/json.hpp>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>

#include <unistd.h>

namespace vantorel::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class PanelWindowTest : public PanelFixture {
protected:
    PanelView& view() { return shell->view(); }
    ExpandedPanel& expanded() { return *view().expanded(); }
    SessionControls& controls() { return *expanded().controls(); }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    static std::string text(const QLabel* label) { return label->text().toStdString(); }

    /// The centre of the panel in a grab of the whole screen that leaves this process's
    /// windows out, as the session's capture does.
    std::array<std::uint8_t, 3> capturedPanelCentre() {
        X11ScreenCapture platform;
        ShareableContent content;
        std::error_code error;
        platform.shareableContent([&](std::error_code e, ShareableContent c) {
            error = e;
            content = std::move(c);
        });
        EXPECT_FALSE(error) << error.message();
        if (content.displays.empty()) return {};
        const DisplayInfo display = content.displays.front();
        X11ScreenGrabber grabber({}, ContentFilter{display, {ApplicationInfo{getpid()}}});
        EXPECT_FALSE(grabber.open(CaptureController::screenConfiguration(display.width, display.height)));
        FramePtr frame = grabber.pool().acquire();
        EXPECT_FALSE(grabber.grab(frame));
        if (!frame) return {};
        const QRect g = xState().geometry;
        const int x = g.center().x() * frame->width() / display.width;
        const int y = g.center().y() * frame->height() / display.height;
        const std::uint8_t* pixel = frame->data() + y * frame->stride() + x * 4;
        return {pixel[0], pixel[1], pixel[2]};
    }
    void expectLeftOutOfCapture(const char* mode) {
        const auto grey = X11ScreenGrabber::excludedFill;
        EXPECT_EQ(capturedPanelCentre(), (std::array<std::uint8_t, 3>{grey, grey, grey})) << mode;
    }

    std::string helperMessage(int n, const std::string& text) {
        json::object m{{"type", "message"},   {"id", "H-" + std::to_string(n)},
                       {"kind", "text"},      {"text", text},
                       {"sender", "helper"},  {"seq", n},
                       {"sentAt", 1.7e12 + n}};
        return json::serialize(m);
    }
};

TEST_F(PanelWindowTest, WithoutAnAccountTheWelcomeIsAFixedFloatingWindowOnEveryDesktop) {
    launch();
    ASSERT_TRUE(waitForXSize({400, 240}));
    ASSERT_TRUE(runUntil([&] { return !model->checkingAccount(); }));
    const XWindowState x = xState();
    EXPECT_TRUE(x.viewable);
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(x.has(state)) << state;
    EXPECT_EQ(x.desktop, 0xFFFFFFFFu) << "on every desktop";

    WelcomeScreen& welcome = *view().welcome();
    EXPECT_TRUE(welcome.isVisible());
    EXPECT_EQ(welcome.signInButton()->text().toStdString(), "Sign in");
    EXPECT_EQ(text(welcome.message()), "Sign in to start a session.");
    EXPECT_TRUE(welcome.hint()->isVisible());
    EXPECT_FALSE(welcome.cancelButton()->isVisible());
    EXPECT_TRUE(welcome.closeButton()->isVisible());
    EXPECT_FALSE(shell->panel().grip()->isVisible()) << "not resizable";
    screenshot("welcome");
    expectLeftOutOfCapture("welcome");

    click(welcome.closeButton());
    EXPECT_EQ(terminations, 1) << "no session: quits at once";
}

TEST_F(PanelWindowTest, SignInStartChatCompactAndQuitWithConfirmation) {
    launch();
    ASSERT_TRUE(waitForXSize({400, 240}));
    const int top = xState().geometry.top();

    // Sign in through the stand-in browser: the launcher keeps the pre-welcome width.
    click(view().welcome()->signInButton());
    ASSERT_TRUE(runUntil([&] { return model->account().has_value(); })) << model->accountMessage();
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible(); }));
    const int fitted = expanded().fittedHeight(460);
    ASSERT_TRUE(waitForXSize({460, fitted}))
        << xState().geometry.width() << "x" << xState().geometry.height() << " reported "
        << std::get<LauncherLayout>(*view().layoutReported()).height << " fitted " << fitted << " widget "
        << shell->panel().height();
    EXPECT_EQ(xState().geometry.top(), top);
    EXPECT_EQ(text(expanded().email()).find("host@"), 0u);
    EXPECT_EQ(expanded().accountButton()->text().toStdString(), "Sign out");
    EXPECT_EQ(controls().startButton()->text().toStdString(), "Start sharing");
    EXPECT_FALSE(expanded().statusLine()->isVisible()) << "Ready: only the title";
    screenshot("signed-in");
    expectLeftOutOfCapture("launcher");

    // Start: the session layout at the session height, resizable from 340.
    click(controls().startButton());
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->text() == "Starting sharing…"; }));
    EXPECT_TRUE(model->active());
    EXPECT_FALSE(controls().startButton()->isEnabled());
    screenshot("starting", false);
    ASSERT_TRUE(runUntil([&] {
        if (platform->lastStream() && !model->sharing()) emitFrame();
        return model->invite().has_value() && expanded().sessionLayout();
    })) << model->status()
        << " / " << model->error();
    ASSERT_TRUE(waitForXSize({460, 560}));
    EXPECT_EQ(xState().geometry.top(), top);
    EXPECT_TRUE(shell->panel().grip()->isVisible());
    EXPECT_EQ(shell->panel().minimumHeight(), 340);
    EXPECT_EQ(text(expanded().statusLine()), "Sharing · Waiting for helper");
    EXPECT_EQ(controls().copyButton()->text().toStdString(), "Copy Invite Link");

    helperJoins();
    ASSERT_TRUE(runUntil([&] { return text(expanded().statusLine()) == "Sharing · Helper connected"; }));
    EXPECT_EQ(controls().copyButton()->text().toStdString(), "Copy link");
    click(controls().copyButton());
    ASSERT_TRUE(runUntil([&] { return controls().copyButton()->text() == "Copied"; }));
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0], *model->invite());

    // Chat both ways.
    session->socket("control")->sendText(helperMessage(1, "Can you open the settings?"));
    QTextBrowser* transcript = expanded().conversation()->findChild<QTextBrowser*>();
    ASSERT_TRUE(transcript);
    ASSERT_TRUE(runUntil([&] { return transcript->toPlainText().contains("Can you open the settings?"); }));
    EXPECT_TRUE(transcript->toPlainText().startsWith("Helper  "));
    QLineEdit* composer = expanded().composer();
    EXPECT_FALSE(expanded().sendButton()->isEnabled()) << "empty draft";
    QTest::keyClicks(composer, "  ");
    EXPECT_FALSE(expanded().sendButton()->isEnabled()) << "blank draft";
    composer->clear();
    QTest::keyClicks(composer, "Opening them now");
    ASSERT_TRUE(runUntil([&] { return expanded().sendButton()->isEnabled(); }));
    click(expanded().sendButton());
    ASSERT_TRUE(runUntil([&] { return !SessionTestServer::messages(*session->socket("control"), "message").empty(); }));
    EXPECT_EQ(SessionTestServer::messages(*session->socket("control"), "message").front().at("text"),
              "Opening them now");
    // Without a microphone the shared sound failed: the banner shows while sharing goes on.
    ASSERT_TRUE(runUntil([&] { return controls().warningBanner()->isVisible(); }));
    EXPECT_TRUE(controls().warningContinues()->isVisible());
    EXPECT_TRUE(controls().detailsButton()->isVisible());
    EXPECT_FALSE(controls().warningDetail()->isVisible()) << "details start folded";
    screenshot("warning-banner");
    click(controls().audioSwitch());
    ASSERT_TRUE(runUntil([&] { return !model->shareAudio() && !controls().warningBanner()->isVisible(); }));
    screenshot("session");
    expectLeftOutOfCapture("session");

    // Compact and back: the exact size, the same top edge.
    const QSize sessionSize = xState().geometry.size();
    click(expanded().compactButton());
    ASSERT_TRUE(runUntil([&] { return view().compactStrip()->isVisible() && xState().geometry.height() == 32; }));
    const QRect strip = xState().geometry;
    EXPECT_GE(strip.width(), 132);
    EXPECT_EQ(strip.width(), std::max(132, view().compactStrip()->sizeHint().width()));
    EXPECT_EQ(strip.top(), top);
    EXPECT_EQ(text(view().compactStrip()->status()), "Connected");
    screenshot("compact");
    expectLeftOutOfCapture("compact");
    click(view().compactStrip()->expandButton());
    ASSERT_TRUE(waitForXSize(sessionSize));
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible(); }));
    EXPECT_EQ(xState().geometry.top(), top);

    // Settings.
    click(expanded().settingsButton());
    SettingsPopover& settings = *view().settingsPopover();
    ASSERT_TRUE(runUntil([&] { return settings.isVisible(); }));
    EXPECT_TRUE(view().settingsExpanded());
    EXPECT_EQ(settings.slider()->minimum(), 10);
    EXPECT_EQ(settings.slider()->maximum(), 20);
    EXPECT_EQ(settings.slider()->value(), 16) << "0.8 by default";
    EXPECT_EQ(text(settings.buildLine()), "Development build");
    settings.grab().save(QString::fromStdString((screenshot("session").parent_path() / "settings.png").string()));
    settings.hide();
    EXPECT_FALSE(view().settingsExpanded());

    // The server reports that the helper's link is the limit: the panel says so.
    EXPECT_FALSE(expanded().linkQuality()->isVisible());
    session->socket("control")->sendText(
        R"({"type":"linkReport","intervalMs":333,"deliveredBytes":41625,"deliveryRate":125000,"unsentBytes":0,)"
        R"("queuedFrames":3,"queueAgeMs":900,"dropped":{"queueFull":2,"keyFrameWait":0,"tooOld":0}})");
    ASSERT_TRUE(runUntil([&] { return expanded().linkQuality()->isVisible(); }));
    EXPECT_EQ(text(expanded().linkQuality()), "Quality lowered for the helper's connection");
    screenshot("link-lowered");

    // Quit asks first; Cancel keeps the session; nothing moves while asking.
    click(expanded().quitButton());
    ASSERT_TRUE(runUntil([&] { return shell->quitConfirmation() && shell->quitConfirmation()->isVisible(); }));
    QMessageBox* box = shell->quitConfirmation();
    EXPECT_EQ(box->text().toStdString(), "End session and quit?");
    EXPECT_EQ(box->informativeText().toStdString(), "Screen sharing will stop and the invite will close.");
    box->grab().save(QString::fromStdString((screenshot("session").parent_path() / "quit-confirmation.png").string()));
    const QPoint before = shell->panel().pos();
    shell->panel().moveBy(-10, 0);
    EXPECT_EQ(shell->panel().pos(), before) << "the panel stays while the confirmation is shown";
    shell->requestQuit();  // a second request waits for the first
    QPushButton* cancel = nullptr;
    QPushButton* endAndQuit = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == "Cancel") cancel = static_cast<QPushButton*>(b);
        if (b->text() == "End session and quit") endAndQuit = static_cast<QPushButton*>(b);
    }
    ASSERT_TRUE(cancel && endAndQuit);
    EXPECT_EQ(box->defaultButton(), cancel);
    click(cancel);
    ASSERT_TRUE(runUntil([&] { return !shell->quitConfirmation(); }));
    EXPECT_TRUE(model->active());
    EXPECT_EQ(terminations, 0);

    click(expanded().quitButton());
    ASSERT_TRUE(runUntil([&] { return shell->quitConfirmation() && shell->quitConfirmation()->isVisible(); }));
    for (QAbstractButton* b : shell->quitConfirmation()->buttons())
        if (b->text() == "End session and quit") endAndQuit = static_cast<QPushButton*>(b);
    click(endAndQuit);
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    EXPECT_FALSE(model->active()) << "quit only after the session ended";
    EXPECT_FALSE(SessionTestServer::messages(*session->socket("control"), "end").empty()) << "the server was asked";
}

// Rows of a column laid out without gaps: every shown item has the height it asks for at its
// width and follows the one before it by the layout's spacing, from the top margin on; when
// `filled`, the last ends at the bottom margin of `owner`.
std::string gapsIn(const QLayout& layout, const QWidget& owner, bool filled = true) {
    const QMargins margins = layout.contentsMargins();
    int expectedTop = margins.top();
    std::string gaps;
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (item->isEmpty()) continue;
        const QRect g = item->geometry();
        if (g.top() != expectedTop)
            gaps += "item " + std::to_string(i) + " at " + std::to_string(g.top()) + " not " +
                    std::to_string(expectedTop) + "; ";
        const int wanted = item->hasHeightForWidth() ? item->heightForWidth(g.width()) : item->sizeHint().height();
        if (g.height() != wanted)
            gaps += "item " + std::to_string(i) + " " + std::to_string(g.height()) + " px high for " +
                    std::to_string(wanted) + "; ";
        expectedTop = g.bottom() + 1 + layout.spacing();
    }
    const int bottom = expectedTop - layout.spacing() + margins.bottom();
    if (filled && bottom != owner.height())
        gaps += "content ends at " + std::to_string(bottom) + " in " + std::to_string(owner.height());
    return gaps;
}

TEST_F(PanelWindowTest, TheLauncherFitsAWrappedCaptureNoteAtEveryWidth) {
    captureNote = QStringLiteral(
        "This desktop runs Wayland: when sharing starts, pick the screen in the desktop's own sharing dialog. "
        "The helper sees the whole screen, this panel included.");
    storeToken();
    launch();
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible() && controls().captureNoteLabel()->isVisible(); }));
    const QPoint position = shell->panel().pos();
    const auto fits = [&] {
        QLabel* note = controls().captureNoteLabel();
        return note->height() == note->heightForWidth(note->width()) &&
               gapsIn(*expanded().layout(), expanded()).empty() && gapsIn(*controls().layout(), controls()).empty() &&
               xState().geometry.height() == shell->panel().height();
    };
    const auto explain = [&] {
        QLabel* note = controls().captureNoteLabel();
        return "note " + std::to_string(note->height()) + " px for " +
               std::to_string(note->heightForWidth(note->width())) +
               "; panel: " + gapsIn(*expanded().layout(), expanded()) +
               "; controls: " + gapsIn(*controls().layout(), controls()) + "; window " +
               std::to_string(shell->panel().width()) + "x" + std::to_string(shell->panel().height());
    };
    ASSERT_TRUE(runUntil(fits)) << explain();
    EXPECT_LT(shell->panel().height(), 260) << "about 180 without the note, and three lines of caption";
    screenshot("launcher-note");

    // At the narrowest width the note wraps onto more lines and the launcher grows to hold them,
    // in place.
    const int before = shell->panel().height();
    const int narrowest = static_cast<int>(PanelSizing::expandedMinimum.width);
    shell->panel().resize(narrowest, shell->panel().height());
    ASSERT_TRUE(runUntil([&] { return shell->panel().width() == narrowest && fits(); })) << explain();
    EXPECT_GT(shell->panel().height(), before);
    EXPECT_EQ(shell->panel().pos(), position);
    screenshot("launcher-note-narrow");

    // Starting keeps the launcher's height without the note: the rows stay together at the top.
    const int launcherHeight = shell->panel().height();
    click(controls().startButton());
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->text() == "Starting sharing…"; }));
    ASSERT_FALSE(model->invite().has_value()) << "the start went past the starting layout";
    // Only the pending layout work, so that the session cannot go on to its own layout meanwhile.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(controls().captureNoteLabel()->isVisible());
    EXPECT_EQ(shell->panel().height(), launcherHeight);
    EXPECT_EQ(gapsIn(*expanded().layout(), expanded(), false), "");
    EXPECT_EQ(gapsIn(*controls().layout(), controls()), "");
    screenshot("starting-note", false);
}

TEST_F(PanelWindowTest, MovingStaysInsideTheWorkArea) {
    storeToken();
    launch();
    FloatingPanel& panel = shell->panel();
    // Settled: the launcher's size, and Qt and the X server agree on the place. Moves start
    // from Qt's frame geometry, which follows the X server's notices a little later than the
    // geometry: a move issued before it caught up would start from the old place.
    const auto settled = [&] {
        return view().layoutReported() && panel.width() == 460 && panel.geometry() == xState().geometry &&
               panel.frameGeometry() == xState().geometry;
    };
    ASSERT_TRUE(runUntil(settled));
    const QRect area = panel.screen()->availableGeometry();
    const auto movedTo = [&](auto where) { return runUntil([&] { return settled() && where(xState().geometry); }); };
    // Each move remembers what it started from, to tell with where Qt and the X server have the
    // panel when a wait runs out.
    const auto text = [](QRect r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    std::string before;
    const auto moveBy = [&](int dx, int dy) {
        before = "area " + text(panel.screen()->availableGeometry()) + ", frame " + text(panel.frameGeometry());
        panel.moveBy(dx, dy);
    };
    const auto seen = [&] {
        return before + "; now Qt " + text(panel.geometry()) + " frame " + text(panel.frameGeometry()) + ", X " +
               text(xState().geometry);
    };

    moveBy(10000, 0);
    ASSERT_TRUE(movedTo([&](QRect g) { return g.right() == area.right(); })) << seen();
    moveBy(0, -10000);
    ASSERT_TRUE(movedTo([&](QRect g) { return g.top() == area.top(); })) << seen();
    const QPoint corner = xState().geometry.topLeft();
    moveBy(10, -10);
    runFor(200ms);
    EXPECT_EQ(xState().geometry.topLeft(), corner) << "already at the edges; " << seen();
    moveBy(-10, 10);
    ASSERT_TRUE(movedTo([&](QRect g) { return g.topLeft() == corner + QPoint(-10, 10); })) << seen();
}

TEST_F(PanelWindowTest, HotKeysMoveAndFoldThePanelAndTheirFallbacksShow) {
    using ui::GrabKey;
    using ui::ModifierKeys;
    const auto controlAlt = ModifierKeys::control | ModifierKeys::alt;
    const auto fallback = ModifierKeys::control | ModifierKeys::super | ModifierKeys::shift;
    storeToken();
    launch(true, [&](ui::FakeKeyGrabber& grabber) { grabber.take({GrabKey::left, controlAlt}); });
    ASSERT_TRUE(runUntil([&] { return model->account().has_value() && expanded().isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return expanded().notices()->isVisible(); }));
    EXPECT_EQ(text(expanded().notices()), "Move Left: use Control-Command-Shift-Left.");
    EXPECT_TRUE(keys->holds({GrabKey::b, controlAlt})) << "the compact key outside the welcome screen";

    click(expanded().settingsButton());
    ASSERT_TRUE(runUntil([&] { return view().settingsPopover()->isVisible(); }));
    std::vector<std::string> rows;
    for (const auto& [label, combination] : view().settingsPopover()->rows())
        rows.push_back(label->text().toStdString() + " " + combination->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{"Compact or expand Ctrl-Opt-B", "Move left Ctrl-Shift-Cmd-Left",
                                              "Move right Ctrl-Opt-Right", "Move up Ctrl-Opt-Up",
                                              "Move down Ctrl-Opt-Down"}));
    view().settingsPopover()->hide();

    // Away from the screen's edges, so that every step below has room.
    shell->panel().move(200, 150);
    ASSERT_TRUE(runUntil(
        [&] {
            return shell->panel().geometry() == xState().geometry && xState().geometry.topLeft() == QPoint(200, 150);
        },
        5s))
        << "settled at " << xState().geometry.x() << "," << xState().geometry.y();
    runFor(200ms);
    const QPoint start = xState().geometry.topLeft();
    ASSERT_TRUE(keys->press({GrabKey::left, fallback}));
    ASSERT_TRUE(keys->unpress({GrabKey::left, fallback}));
    ASSERT_TRUE(runUntil([&] { return xState().geometry.topLeft() == start + QPoint(-10, 0); }))
        << xState().geometry.x() << "," << xState().geometry.y();
    ASSERT_TRUE(keys->press({GrabKey::down, controlAlt}));
    ASSERT_TRUE(keys->unpress({GrabKey::down, controlAlt}));
    ASSERT_TRUE(runUntil([&] { return xState().geometry.topLeft() == start + QPoint(-10, 10); }));

    ASSERT_TRUE(keys->press({GrabKey::b, controlAlt}));
    ASSERT_TRUE(runUntil([&] { return view().compactStrip()->isVisible() && xState().geometry.height() == 32; }));
    ASSERT_TRUE(keys->press({GrabKey::b, controlAlt}));
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible() && xState().geometry.height() > 32; }));

    // Signing out shows the welcome screen: the compact key is given back.
    click(expanded().accountButton());
    ASSERT_TRUE(runUntil([&] { return view().welcome()->isVisible(); }));
    EXPECT_FALSE(keys->holds({GrabKey::b, controlAlt}));
    EXPECT_EQ(model->shortcutModifiers().count(PanelShortcut::compact), 0u);
}

TEST_F(PanelWindowTest, BackgroundOpacityIsClampedAndStored) {
    const std::pair<double, double> cases[] = {{0.2, 0.5}, {1.0, 1.0}, {0.75, 0.75}, {3.0, 1.0}};
    for (const auto& [stored, drawn] : cases) {
        settings->setValue(PanelView::opacityKey, stored);
        launch();
        EXPECT_DOUBLE_EQ(view().backgroundOpacity(), drawn) << stored;
        shell.reset();
    }
    launch();
    view().settingsPopover()->setOpacity(0.5);
    view().settingsPopover()->slider()->setValue(13);
    EXPECT_DOUBLE_EQ(settings->value(PanelView::opacityKey).toDouble(), 0.65) << "written at once";
    EXPECT_EQ(text(view().settingsPopover()->percentage()).substr(0, 2), "65");
}

TEST_F(PanelWindowTest, TheSettingsShowTheServerAndSaveAnEditedOne) {
    launch();
    SettingsPopover& popover = *view().settingsPopover();
    std::vector<QString> saved;
    popover.setServer(QStringLiteral("https://sessions.example.org"), [&](const QString& text) {
        saved.push_back(text);
        return text.startsWith(QStringLiteral("https://")) ? QStringLiteral("Saved.") : QStringLiteral("Not saved: no.");
    });
    popover.showBelow(&view());
    ASSERT_TRUE(runUntil([&] { return popover.serverField()->isVisible(); }));
    EXPECT_EQ(popover.serverField()->text(), QStringLiteral("https://sessions.example.org"));
    EXPECT_EQ(popover.serverField()->accessibleName(), QStringLiteral("Session server"));
    // Unchanged: nothing saved. Changed: saved, and the answer shows under the field.
    Q_EMIT popover.serverField()->editingFinished();
    EXPECT_TRUE(saved.empty());
    const std::pair<const char*, const char*> edits[] = {{"http://example.org", "Not saved: no."},
                                                         {" https://other.example.org ", "Saved."}};
    for (const auto& [typed, answer] : edits) {
        popover.serverField()->setText(QString::fromLatin1(typed));
        Q_EMIT popover.serverField()->editingFinished();
        EXPECT_EQ(saved.back(), QString::fromLatin1(typed).trimmed());
        EXPECT_EQ(popover.serverNote()->text(), QString::fromLatin1(answer));
        EXPECT_TRUE(popover.serverNote()->isVisible());
    }
    popover.grab().save(QString::fromStdString((screenshot("settings-server").parent_path() / "settings-server.png").string()));
    popover.hide();
}

}  // namespace
}  // namespace vantorel::test
