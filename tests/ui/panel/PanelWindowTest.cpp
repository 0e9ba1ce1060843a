// The host app's panel in a real window under openbox: size modes and window-manager hints read
// back from the X server, the whole flow from sign-in to quit against the scriptable session
// server, the settings, the quit confirmation, movement limits, and the panel left out of its
// own screen capture, remote control's prompt and indicator. Screenshots of each layout go to
// $VANTOREL_ARTIFACTS/panel.
#include "tests/ui/panel/PanelFixture.h"

#include "tests/support/PulseServer.h"

#include "app/capture/controller/CaptureController.h"
#include "app/capture/screen/StreamError.h"
#include "app/capture/screen/x11/X11ScreenCapture.h"
#include "app/capture/screen/x11/X11ScreenGrabber.h"
#include "app/ui/conversation/ConversationView.h"
#include "app/ui/hotkeys/FakeKeyGrabber.h"
#include "app/ui/panel/Announcer.h"
#include "app/ui/panel/AudioSwitch.h"
#include "app/ui/panel/CompactStrip.h"
#include "app/ui/panel/ControlBar.h"
#include "app/ui/panel/CountdownLabel.h"
#include "app/ui/panel/ExpandedPanel.h"
#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/panel/PanelSizing.h"
#include "app/ui/panel/PanelView.h"
#include "app/ui/panel/PrivateWindowsSection.h"
#include "app/ui/panel/SessionControls.h"
#include "app/ui/panel/SettingsPopover.h"
#include "app/ui/panel/TabularLabel.h"
#include "app/ui/panel/Translations.h"
#include "app/ui/panel/WelcomeScreen.h"
#include "app/ui/panel/WindowPicker.h"
#include "tests/capture/TestWindows.h"

#include <boost/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSizeGrip>
#include <QSlider>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTranslator>

#include <unistd.h>

#include <cmath>
#include <set>

namespace vantorel::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Reaches the live widgets through the shell, so the accessors need a launch() first. They look
// the widgets up anew on each call and therefore still work after a test has dropped the shell and
// launched another; a reference a test keeps itself does not outlive its shell.
class PanelWindowTest : public PanelFixture {
protected:
    PanelView& view() { return shell->view(); }
    ExpandedPanel& expanded() { return *view().expanded(); }
    SessionControls& controls() { return *expanded().controls(); }
    // Qt delivers the click straight to the widget, past the X server, so visibility and enabling
    // are checked first. A failed ASSERT ends this helper but not the calling test, which then
    // usually fails at its next wait.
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
        // The results are read right after the call and captured by reference, so the callback has
        // to run before shareableContent returns.
        platform.shareableContent([&](std::error_code e, ShareableContent c) {
            error = e;
            content = std::move(c);
        });
        EXPECT_FALSE(error) << error.message();
        if (content.displays.empty()) return {};
        const DisplayInfo display = content.displays.front();
        // Leaves windows out by process id. The panel belongs to the test process itself, so its
        // own id is what has to be excluded.
        X11ScreenGrabber grabber({}, ContentFilter{display, {ApplicationInfo{getpid()}}});
        EXPECT_FALSE(grabber.open(CaptureController::screenConfiguration(display.width, display.height)));
        FramePtr frame = grabber.pool().acquire();
        EXPECT_FALSE(grabber.grab(frame));
        if (!frame) return {};
        const QRect g = xState().geometry;
        // The grab may be smaller than the display, so the point is scaled, multiplying before
        // dividing to keep integer precision. On a display 1920 wide with a frame 960 wide, x =
        // 800 becomes 800 * 960 / 1920 = 400.
        const int x = g.center().x() * frame->width() / display.width;
        const int y = g.center().y() * frame->height() / display.height;
        // Rows are stride bytes apart, which may be more than width * 4. The fourth byte of the
        // pixel is dropped. The order of the other three does not matter to the caller, which
        // compares them with one grey value.
        const std::uint8_t* pixel = frame->data() + y * frame->stride() + x * 4;
        return {pixel[0], pixel[1], pixel[2]};
    }
    // An excluded window is painted over with a fill colour rather than showing what lies behind
    // it, so finding that grey at the panel's centre proves the exclusion. `mode` just labels a
    // failure.
    void expectLeftOutOfCapture(const char* mode) {
        const auto grey = X11ScreenGrabber::excludedFill;
        EXPECT_EQ(capturedPanelCentre(), (std::array<std::uint8_t, 3>{grey, grey, grey})) << mode;
    }

    /// A short chat in the server's history, shown through a snapshot, as a session has one.
    void showChat() {
        const auto message = [](int n, const char* sender, const char* text) {
            return json::object{{"type", "message"}, {"id", "C-" + std::to_string(n)}, {"kind", "text"},
                                {"text", text},      {"sender", sender},                 {"seq", n},
                                {"sentAt", 1.7e12 + n * 60000}};
        };
        // Replaces the whole message list in the server's snapshot. The panel learns of it when
        // the snapshot is sent, not when it is changed.
        session->updateSnapshot([&](json::object& s) {
            s["messages"] = json::array{message(1, "helper", "Hi! I can see your screen now."),
                                        message(2, "host", "Great. The printer dialog keeps closing."),
                                        message(3, "helper", "Open Settings, then Printers, and click Add.")};
        });
        session->sendSnapshot();
        // Waits for the end of the last message, so that the two before it are in the transcript
        // as well when a picture is taken.
        QTextBrowser* transcript = expanded().conversation()->textBrowser();
        ASSERT_TRUE(runUntil([&] { return transcript->toPlainText().contains("click Add"); }));
    }

    // Gives the message as text, ready for the control socket, or for json::parse when it goes
    // into a snapshot. The id and the sequence number both come from n, so the same n means the
    // same message by either way.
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
    // The welcome text is compared below, so the account check made at launch has to be over
    // first.
    ASSERT_TRUE(runUntil([&] { return !model->checkingAccount(); }));
    const XWindowState x = xState();
    EXPECT_TRUE(x.viewable);
    // Read from the X server's property, so this shows what the window manager holds for the
    // window and not merely what Qt was asked for.
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(x.has(state)) << state;
    EXPECT_EQ(x.desktop, 0xFFFFFFFFu) << "on every desktop";

    WelcomeScreen& welcome = *view().welcome();
    EXPECT_TRUE(welcome.isVisible());
    EXPECT_EQ(welcome.signInButton()->text().toStdString(), "Sign in");
    EXPECT_EQ(welcome.signInButton()->size(), QSize(220, 44)) << "the panel's style keeps the fixed size";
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

// One session runs through the whole test and each part starts from what the one before left
// behind, so parts cannot be reordered freely. No token is stored, which is why the launch ends at
// the welcome screen.
TEST_F(PanelWindowTest, SignInStartChatCompactAndQuitWithConfirmation) {
    launch();
    ASSERT_TRUE(waitForXSize({400, 240}));
    // Kept to check that the top edge stays put through sign-in, start, folding and unfolding,
    // although the height changes each time.
    const int top = xState().geometry.top();

    // Sign in through the stand-in browser: the launcher keeps the pre-welcome width.
    click(view().welcome()->signInButton());
    ASSERT_TRUE(runUntil([&] { return model->account().has_value(); })) << model->accountMessage();
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible(); }));
    // 460 is the width the panel had before the welcome screen narrowed it to 400. The height
    // depends on the fonts, so the panel is asked for it instead of being compared with a fixed
    // number.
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
    // This label lasts just until the invite arrives, so the picture below is taken without
    // waiting for the window to settle.
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->text() == "Starting sharing…"; }));
    EXPECT_TRUE(model->active());
    EXPECT_FALSE(controls().startButton()->isEnabled());
    screenshot("starting", false);
    // The condition also does work: the model does not count as sharing until a frame has come
    // through the fake platform. A frame is sent on each pass until it does, with Qt events
    // processed in between.
    ASSERT_TRUE(runUntil([&] {
        if (platform->lastStream() && !model->sharing()) emitFrame();
        return model->invite().has_value() && expanded().sessionLayout();
    })) << model->status()
        << " / " << model->error();
    // The session takes the height 560 remembered from before the welcome screen, not the
    // launcher's fitted one.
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
    // The fixture records what is copied, so one entry shows that one click copied the link once.
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard[0], *model->invite());

    // Chat both ways.
    session->socket("control")->sendText(helperMessage(1, "Can you open the settings?"));
    QTextBrowser* transcript = expanded().conversation()->findChild<QTextBrowser*>();
    ASSERT_TRUE(transcript);
    ASSERT_TRUE(runUntil([&] { return transcript->toPlainText().contains("Can you open the settings?"); }));
    // The transcript puts the sender's name and two spaces before the text, so this checks that
    // the message is shown as the helper's.
    EXPECT_TRUE(transcript->toPlainText().startsWith("Helper  "));
    QLineEdit* composer = expanded().composer();
    EXPECT_FALSE(expanded().sendButton()->isEnabled()) << "empty draft";
    QTest::keyClicks(composer, "  ");
    EXPECT_FALSE(expanded().sendButton()->isEnabled()) << "blank draft";
    // Removes the two blanks typed above, so that what is sent is exactly the text compared below.
    composer->clear();
    QTest::keyClicks(composer, "Opening them now");
    ASSERT_TRUE(runUntil([&] { return expanded().sendButton()->isEnabled(); }));
    click(expanded().sendButton());
    // The message travels over the network thread, so its arrival at the server has to be waited
    // for before front() may be used on the list.
    ASSERT_TRUE(runUntil([&] { return !SessionTestServer::messages(*session->socket("control"), "message").empty(); }));
    EXPECT_EQ(SessionTestServer::messages(*session->socket("control"), "message").front().at("text"),
              "Opening them now");
    // Without a microphone the shared sound failed: the banner shows while sharing goes on.
    ASSERT_TRUE(runUntil([&] { return controls().warningBanner()->isVisible(); }));
    EXPECT_TRUE(controls().warningContinues()->isVisible());
    EXPECT_TRUE(controls().detailsButton()->isVisible());
    EXPECT_FALSE(controls().warningDetail()->isVisible()) << "details start folded";
    // The banner names the cause; system sound still runs, so the switch stays on.
    EXPECT_TRUE(controls().warningCause()->isVisible());
    EXPECT_EQ(text(controls().warningCause()), "Could not connect to PulseAudio");
    EXPECT_TRUE(controls().audioSwitch()->isChecked());
    EXPECT_FALSE(controls().microphoneLive()->isVisible()) << "no microphone records";
    // System sound fails too: nothing records sound any more, and the switch reads off.
    platform->lastStream()->fail(make_error_code(StreamError::audioCaptureFailed));
    // lastStream() is asked again on each pass, so a stream opened after the failure gets the
    // frames, while one that is not running gets none.
    ASSERT_TRUE(runUntil([&] {
        if (platform->lastStream() && platform->lastStream()->running) emitFrame();
        return !controls().audioSwitch()->isChecked() && controls().warningBanner()->isVisible();
    })) << model->status();
    // The model keeps two things apart: what the host wants, which stays on, and what is recorded
    // at the moment, which the switch shows.
    EXPECT_TRUE(model->shareAudio()) << "the host's wish stays";
    screenshot("warning-banner");
    // Withdrawing the wish clears the banner, so the pictures that follow show the session without
    // a warning.
    model->setShareAudio(false);
    ASSERT_TRUE(runUntil([&] { return !model->shareAudio() && !controls().warningBanner()->isVisible(); }));
    screenshot("session");
    expectLeftOutOfCapture("session");

    // The helper points, then draws: the panel says so.
    session->socket("control")->sendText(R"({"type":"pointer","visible":true,"x":0.4,"y":0.6})");
    ASSERT_TRUE(runUntil([&] { return controls().pointerLabel()->isVisible(); }));
    EXPECT_EQ(text(controls().pointerLabel()), "The helper is pointing at your screen.");
    EXPECT_TRUE(pointerOverlay->visible);
    // "end" is false, so the stroke stays open and the label keeps saying that the helper draws.
    // Clearing the ink and then hiding the pointer takes the label away.
    session->socket("control")->sendText(R"({"type":"ink","stroke":1,"points":[0.4,0.6,0.5,0.6],"end":false})");
    ASSERT_TRUE(runUntil([&] { return text(controls().pointerLabel()) == "The helper is drawing on your screen."; }));
    screenshot("helper-drawing");
    session->socket("control")->sendText(R"({"type":"inkClear"})");
    session->socket("control")->sendText(R"({"type":"pointer","visible":false})");
    ASSERT_TRUE(runUntil([&] { return !controls().pointerLabel()->isVisible(); }));

    // Compact and back: the exact size, the same top edge.
    const QSize sessionSize = xState().geometry.size();
    click(expanded().compactButton());
    ASSERT_TRUE(runUntil([&] { return view().compactStrip()->isVisible() && xState().geometry.height() == 32; }));
    const QRect strip = xState().geometry;
    EXPECT_GE(strip.width(), 132);
    // The strip is as wide as its content asks for, but at least 132, so the expected width is
    // worked out from its size hint.
    EXPECT_EQ(strip.width(), std::max(132, view().compactStrip()->sizeHint().width()));
    EXPECT_EQ(strip.top(), top);
    EXPECT_EQ(text(view().compactStrip()->status()), "Connected");
    // The strip also says that the screen is shared, and for how long.
    EXPECT_TRUE(view().compactStrip()->sharingDot()->isVisible());
    EXPECT_TRUE(view().compactStrip()->sharedFor()->isVisible());
    // The time depends on how long the test has run so far, so the form m:ss is checked and not
    // the value.
    EXPECT_TRUE(QRegularExpression("^[0-9]+:[0-5][0-9]$").match(view().compactStrip()->sharedFor()->text()).hasMatch())
        << text(view().compactStrip()->sharedFor());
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
    // One slider step is 5 % of opacity: 10 to 20 stands for 50 % to 100 %, and 16 * 0.05 gives
    // the 0.8 expected below.
    EXPECT_EQ(settings.slider()->minimum(), 10);
    EXPECT_EQ(settings.slider()->maximum(), 20);
    EXPECT_EQ(settings.slider()->value(), 16) << "0.8 by default";
    EXPECT_EQ(text(settings.buildLine()), "Development build");
    // "Show the helper's pointer": on by default, reachable by name, stored when changed.
    EXPECT_TRUE(settings.helperPointerBox()->isChecked());
    EXPECT_EQ(settings.helperPointerBox()->accessibleName(), "Show the helper's pointer");
    click(settings.helperPointerBox());
    ASSERT_TRUE(runUntil([&] { return !model->showHelperPointer(); }));
    // The second click puts the setting back on, so the rest of the test runs with the default.
    click(settings.helperPointerBox());
    ASSERT_TRUE(runUntil([&] { return model->showHelperPointer(); }));
    // screenshot() is called here for the folder of the path it returns. It pictures the panel, so
    // the popover is grabbed separately and saved beside it.
    settings.grab().save(QString::fromStdString((screenshot("session").parent_path() / "settings.png").string()));
    settings.hide();
    EXPECT_FALSE(view().settingsExpanded());

    // The server reports that the helper's link is the limit: the panel says so.
    EXPECT_FALSE(expanded().linkQuality()->isVisible());
    // The two raw strings join into one JSON object. It describes a connection that cannot keep
    // up: three frames queued, the queue 900 ms old and two frames dropped because it was full.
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
    // The position is compared directly after moveBy, without running events, so the request
    // itself must be refused while the question is open.
    const QPoint before = shell->panel().pos();
    shell->panel().moveBy(-10, 0);
    EXPECT_EQ(shell->panel().pos(), before) << "the panel stays while the confirmation is shown";
    shell->requestQuit();  // a second request waits for the first
    QPushButton* cancel = nullptr;
    QPushButton* endAndQuit = nullptr;
    // Finds the buttons by their text, so the test does not depend on the order in which the
    // message box lists them.
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == "Cancel") cancel = static_cast<QPushButton*>(b);
        if (b->text() == "End session and quit") endAndQuit = static_cast<QPushButton*>(b);
    }
    ASSERT_TRUE(cancel && endAndQuit);
    // With Cancel as the default, pressing Return without reading keeps the session alive.
    EXPECT_EQ(box->defaultButton(), cancel);
    click(cancel);
    // An empty quitConfirmation() means the question is gone. `box` and the buttons found in it
    // must not be used from here on, which is why the next question is searched again.
    ASSERT_TRUE(runUntil([&] { return !shell->quitConfirmation(); }));
    EXPECT_TRUE(model->active());
    EXPECT_EQ(terminations, 0);

    click(expanded().quitButton());
    ASSERT_TRUE(runUntil([&] { return shell->quitConfirmation() && shell->quitConfirmation()->isVisible(); }));
    for (QAbstractButton* b : shell->quitConfirmation()->buttons())
        if (b->text() == "End session and quit") endAndQuit = static_cast<QPushButton*>(b);
    click(endAndQuit);
    // Exactly one termination also shows that the second request made during the first question
    // did not stay queued and quit again.
    ASSERT_TRUE(runUntil([&] { return terminations == 1; }));
    // Checked as soon as the termination is seen: quitting must wait for the session to end, or
    // the server would be left with an open room.
    EXPECT_FALSE(model->active()) << "quit only after the session ended";
    EXPECT_FALSE(SessionTestServer::messages(*session->socket("control"), "end").empty()) << "the server was asked";
}

// WCAG 2 contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each sRGB channel is made linear first, then weighted, green the most
    // and blue the least.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so the order of the colours does not matter. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21 and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(PanelWindowTest, TheCountdownReadsAtAGlanceAndAnEndedSessionSaysWhyAndKeepsItsChat) {
    storeToken();
    launch();
    startSharing();
    helperJoins();
    // A countdown that short lets the test see it run out without a long wait. The time left lies
    // below the warning time, so the label shows at once.
    session->updateSnapshot([](json::object& s) {
        s["sessionCountdown"] = json::object{{"remainingMs", 2500}, {"warningMs", 60000}};
    });
    session->sendSnapshot();
    CountdownLabel& countdown = *controls().countdown();
    ASSERT_TRUE(runUntil([&] { return countdown.isVisible(); }));
    // 2500 ms reads as 0:03 at first and as 0:02 a little later. Both are accepted, so a slow run
    // does not fail here.
    EXPECT_TRUE(countdown.text() == "0:03" || countdown.text() == "0:02") << countdown.text().toStdString();
    EXPECT_EQ(CountdownLabel::caption().toStdString(), "Time left");
    // Both sides are read without processing events in between, so the countdown cannot move on
    // between name and text.
    EXPECT_EQ(countdown.accessibleName().toStdString(), "Session time remaining " + countdown.text().toStdString());
    EXPECT_GE(contrast(CountdownLabel::fill(), CountdownLabel::ink()), 4.5) << "WCAG AA for normal text";
    EXPECT_GE(countdown.height(), QFontMetrics(QApplication::font()).height() + 4) << "taller than a line of text";
    // Tabular digits: every time of the same shape takes the same width.
    EXPECT_EQ(TabularLabel::tabularWidth(QApplication::font(), "1:11"),
              TabularLabel::tabularWidth(QApplication::font(), "0:00"));
    screenshot("countdown", false);

    // The server's snapshots carry the history, as the real server's do.
    session->updateSnapshot([&](json::object& s) {
        s["messages"] = json::array{json::parse(helperMessage(1, "Thanks, all done"))};
    });
    // The same message as in the snapshot, with the same id. It gives the ended session something
    // to keep.
    session->socket("control")->sendText(helperMessage(1, "Thanks, all done"));
    ASSERT_TRUE(runUntil([&] { return !model->messages().empty(); }));
    // The deadline passes and the server ends the room.
    ASSERT_TRUE(runUntil([&] { return countdown.text() == "0:00"; }, 5s)) << countdown.text().toStdString();
    session->socket("control")->sendText(R"({"type":"ended"})");
    ASSERT_TRUE(runUntil([&] { return !model->active() && expanded().endedReason()->isVisible(); }));
    EXPECT_EQ(model->status(), "Session ended");
    EXPECT_EQ(text(expanded().endedReason()), "The session's time ran out.");
    // The ended view has a transcript of its own, apart from the one in the running conversation,
    // so it is looked up separately.
    QTextBrowser* transcript = expanded().endedTranscript()->findChild<QTextBrowser*>();
    ASSERT_TRUE(transcript);
    ASSERT_TRUE(runUntil([&] { return transcript->isVisible(); }));
    EXPECT_TRUE(transcript->toPlainText().contains("Thanks, all done")) << transcript->toPlainText().toStdString();
    EXPECT_TRUE(controls().startButton()->isVisible());
    screenshot("ended");

    // The next session hides the old chat at once; ending it from the panel says so.
    session->updateSnapshot([](json::object& s) {
        s["messages"] = json::array();
        s.erase("sessionCountdown");
    });
    click(controls().startButton());
    // The old reason and chat must be gone as soon as the model is active, which is before the
    // invite of the new session is waited for below.
    ASSERT_TRUE(runUntil([&] { return model->active() && !expanded().endedReason()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] {
        if (platform->lastStream() && !model->sharing()) emitFrame();
        return model->invite().has_value() && controls().endButton()->isVisible();
    }));
    click(controls().endButton());
    ASSERT_TRUE(runUntil([&] { return !model->active() && expanded().endedReason()->isVisible(); }));
    EXPECT_EQ(text(expanded().endedReason()), "You ended the session.");
    // The message list was emptied above, so this session has no history and the ended view leaves
    // the transcript out.
    EXPECT_FALSE(expanded().endedTranscript()->isVisible()) << "nothing was said";
}

TEST_F(PanelWindowTest, WhileTheMicrophoneRecordsThePanelSaysSo) {
    // Supplies the sound server that other tests lack. Its address has to be in the environment
    // before the launch, so that the microphone can be opened.
    PulseServer pulse;
    ::setenv("PULSE_SERVER", pulse.address().c_str(), 1);
    // Takes the variable away when the test ends, also after a failed ASSERT, so that later tests
    // do not inherit the address. Being declared after `pulse`, it is destroyed first, while the
    // server still exists.
    struct Unset {
        ~Unset() { ::unsetenv("PULSE_SERVER"); }
    } unset;
    storeToken();
    launch();
    startSharing();
    helperJoins();
    showChat();
    ASSERT_TRUE(runUntil([&] { return controls().microphoneLive()->isVisible(); }))
        << (model->warning() ? model->warning()->detail.value_or(model->warning()->title) : "no warning");
    EXPECT_EQ(text(controls().microphoneLive()), "Microphone on");
    EXPECT_TRUE(controls().audioSwitch()->isChecked());
    // Left unsent in the composer, so that the picture shows a draft.
    QTest::keyClicks(expanded().composer(), "Opening them");
    screenshot("session-microphone");
    click(expanded().compactButton());
    ASSERT_TRUE(runUntil([&] { return view().compactStrip()->microphone()->isVisible(); }));
    // The microphone sign adds to the strip's content, so the X server's width is awaited before
    // the picture is taken.
    ASSERT_TRUE(waitForXSize({std::max(132, view().compactStrip()->sizeHint().width()), 32}));
    screenshot("compact-microphone");
    click(view().compactStrip()->expandButton());
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible(); }));
    click(controls().audioSwitch());
    // The switch governs the microphone along with the system sound, so turning it off has to
    // clear the sign as well.
    ASSERT_TRUE(runUntil([&] { return !controls().microphoneLive()->isVisible(); }));
}

TEST_F(PanelWindowTest, KeyboardFocusIsVisibleOnEveryControl) {
    storeToken();
    launch();
    ASSERT_TRUE(runUntil([&] { return model->account().has_value() && controls().startButton()->isVisible(); }));
    // Tab needs an active window, so the panel is first told to accept the focus and then awaited
    // as active.
    shell->panel().setAcceptsFocus(true);
    ASSERT_TRUE(runUntil([&] { return shell->panel().isActiveWindow(); }));
    // Lets the repainting caused by the activation finish. Otherwise the first comparison could
    // differ for that reason and not because of the focus.
    runFor(200ms);
    // Each Tab moves the focus to another control, and the panel looks different each time.
    QImage before = view().grab().toImage();
    std::set<QWidget*> reached;
    for (int press = 0; press < 6; ++press) {
        QWidget* from = QApplication::focusWidget();
        // Keys go to the widget that has the focus. Before the first press there may be none, and
        // then the panel itself gets the key.
        QTest::keyClick(from ? from : &shell->panel(), Qt::Key_Tab);
        ASSERT_TRUE(runUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget() != from; }))
            << "press " << press;
        runFor(50ms);
        const QImage after = view().grab().toImage();
        EXPECT_NE(after, before) << "press " << press << " on "
                                 << QApplication::focusWidget()->metaObject()->className() << " "
                                 << QApplication::focusWidget()->accessibleName().toStdString();
        // Each picture is compared with the one from the previous press, so a control without a
        // visible focus is noticed when the focus reaches it from another such control.
        before = after;
        reached.insert(QApplication::focusWidget());
    }
    // The set counts different controls. Six presses may come round to one already reached, so
    // four are enough.
    EXPECT_GE(reached.size(), 4u);

    // During a session the audio switch and the transcript show their focus too.
    startSharing();
    ASSERT_TRUE(runUntil([&] { return expanded().sessionLayout() && expanded().conversation()->isVisible(); }));
    // Takes two widgets because the focus may be drawn outside the one that has it: the text
    // browser gets the focus, while the picture is taken of the conversation around it. Both grabs
    // are made after a pause for painting.
    const auto showsFocus = [&](QWidget* widget, QWidget* shown) {
        widget->clearFocus();
        runFor(50ms);
        const QImage unfocused = shown->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(runUntil([&] { return widget->hasFocus(); }));
        runFor(50ms);
        return shown->grab().toImage() != unfocused;
    };
    EXPECT_TRUE(showsFocus(controls().audioSwitch(), controls().audioSwitch()));
    EXPECT_TRUE(showsFocus(expanded().conversation()->textBrowser(), expanded().conversation()));
    screenshot("focus-transcript", false);
}

TEST_F(PanelWindowTest, ALaunchOpensThePanelCentredAndTheNextWhereItWas) {
    storeToken();
    launch();
    ASSERT_TRUE(runUntil([&] { return model->account().has_value() && controls().startButton()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return xState().geometry.size() == shell->panel().size(); }));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect first = xState().geometry;
    // Centred as the welcome (400 wide) that the launch shows first; the launcher keeps its left
    // and top edges.
    EXPECT_NEAR(first.left(), area.center().x() - 200, 2) << first.x() << "," << first.y();
    EXPECT_GT(first.top(), area.top() + 100) << "not at the top edge";
    screenshot("launcher");

    shell->panel().move(300, 200);
    ASSERT_TRUE(runUntil([&] { return xState().geometry.topLeft() == QPoint(300, 200); }));
    // Gives the move time to be taken in before the shell is destroyed. The next launch uses the
    // same settings, and the stored place is in them.
    runFor(100ms);
    shell.reset();
    runFor(100ms);
    launch();
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return xState().geometry.topLeft() == QPoint(300, 200); }))
        << xState().geometry.x() << "," << xState().geometry.y();

    // A place no screen shows any more is not restored: the panel is centred again.
    settings->setValue(PanelShell::positionKey, QPoint(5000, 4000));
    shell.reset();
    runFor(100ms);
    launch();
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->isVisible(); }));
    // Waits for the centre and does not check it once, because the window may first appear
    // elsewhere before the window manager places it.
    ASSERT_TRUE(runUntil([&] { return std::abs(xState().geometry.left() - (area.center().x() - 200)) <= 2; }))
        << xState().geometry.x() << "," << xState().geometry.y();
}

TEST_F(PanelWindowTest, TheSessionFollowsADarkPalette) {
    // The palette belongs to the application, which outlives this test, so the present one is kept
    // for the Restore below.
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(36, 36, 38));
    dark.setColor(QPalette::WindowText, QColor(236, 236, 238));
    dark.setColor(QPalette::Base, QColor(24, 24, 26));
    dark.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    dark.setColor(QPalette::Text, QColor(236, 236, 238));
    dark.setColor(QPalette::Button, QColor(58, 58, 60));
    dark.setColor(QPalette::ButtonText, QColor(236, 236, 238));
    dark.setColor(QPalette::Highlight, QColor(64, 156, 255));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Mid, QColor(90, 90, 94));
    // Set before the launch, so the panel is built with the dark colours from the start.
    QApplication::setPalette(dark);
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{light};
    storeToken();
    launch();
    startSharing();
    helperJoins();
    showChat();
    // The panel's style follows the palette: its text colour is the dark palette's.
    EXPECT_TRUE(view().styleSheet().contains(QColor(236, 236, 238).name()));
    EXPECT_EQ(expanded().composer()->palette().color(QPalette::Base), QColor(24, 24, 26));
    screenshot("session-dark");
}

// Rows of a column laid out without gaps: every shown item has the height it asks for at its
// width and follows the one before it by the layout's spacing, from the top margin on; when
// `filled`, the last ends at the bottom margin of `owner`.
std::string gapsIn(const QLayout& layout, const QWidget& owner, bool filled = true) {
    const QMargins margins = layout.contentsMargins();
    int expectedTop = margins.top();
    // Collects every deviation as text for the failure message. An empty result means the column
    // has none.
    std::string gaps;
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        // A hidden widget's item counts as empty and takes neither height nor spacing, so it must
        // not move the expected position.
        if (item->isEmpty()) continue;
        const QRect g = item->geometry();
        if (g.top() != expectedTop)
            gaps += "item " + std::to_string(i) + " at " + std::to_string(g.top()) + " not " +
                    std::to_string(expectedTop) + "; ";
        // A wrapping label needs more height the narrower it gets, so it is asked for the height
        // at its actual width. The plain size hint would be wrong for it.
        const int wanted = item->hasHeightForWidth() ? item->heightForWidth(g.width()) : item->sizeHint().height();
        if (g.height() != wanted)
            gaps += "item " + std::to_string(i) + " " + std::to_string(g.height()) + " px high for " +
                    std::to_string(wanted) + "; ";
        // QRect::bottom() is the last row inside, hence the + 1. An item at 10 that is 20 high has
        // bottom 29, so with spacing 6 the next belongs at 36. Going on from the real geometry
        // reports one gap once.
        expectedTop = g.bottom() + 1 + layout.spacing();
    }
    // The loop has added a spacing after the last item too, which is taken off again before the
    // margin.
    const int bottom = expectedTop - layout.spacing() + margins.bottom();
    if (filled && bottom != owner.height())
        gaps += "content ends at " + std::to_string(bottom) + " in " + std::to_string(owner.height());
    return gaps;
}

TEST_F(PanelWindowTest, TheAppSpeaksTheDesktopsLanguage) {
    // Installed before the launch, so the widgets are created with the German texts.
    ASSERT_TRUE(installTranslations(QLocale(QLocale::German, QLocale::Germany)));
    struct Restore {
        ~Restore() { removeTranslations(); }
    } restore;
    storeToken();
    launch(true);  // with the hot keys: the indicator names the stop key
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->isVisible(); }));
    EXPECT_EQ(controls().startButton()->text().toStdString(), "Freigabe starten");
    EXPECT_EQ(expanded().accountButton()->text().toStdString(), "Abmelden");
    EXPECT_EQ(controls().audioSwitch()->text().toStdString(), "Ton teilen");
    EXPECT_EQ(expanded().privateWindows()->pickButton()->text().toStdString(), "Ein Fenster privat halten \u2026");
    startSharing();
    helperJoins();
    ASSERT_TRUE(runUntil([&] { return text(expanded().statusLine()) == "Freigabe · Helfer verbunden"; }))
        << text(expanded().statusLine());
    showChat();
    EXPECT_TRUE(expanded().conversation()->textBrowser()->toPlainText().startsWith("Helfer  "));
    ASSERT_TRUE(runUntil([&] { return controls().warningCause()->isVisible(); }));
    EXPECT_EQ(text(controls().warningCause()), "Keine Verbindung zu PulseAudio");
    screenshot("german-session");
    // Sent after helperJoins(), since a request counts just while a helper is there.
    session->socket("control")->sendText(R"({"type":"controlRequest"})");
    ControlBar& bar = *expanded().controlBar();
    ASSERT_TRUE(runUntil([&] { return bar.prompt()->isVisible(); }));
    EXPECT_EQ(text(bar.prompt()), "Ihr Helfer möchte diesen Computer mit Maus und Tastatur steuern.");
    EXPECT_EQ(bar.denyButton()->text().toStdString(), "Ablehnen");
    screenshot("german-control-prompt");
    click(bar.allowButton());
    ASSERT_TRUE(runUntil([&] { return bar.indicator()->isVisible(); }));
    // The key name is translated too, "Strg" for "Ctrl". It appears because this launch has the
    // hot keys.
    EXPECT_EQ(text(bar.indicator()), "Ihr Helfer steuert diesen Computer. Strg+Alt+X beendet die Steuerung.");
    click(bar.stopButton());
    ASSERT_TRUE(runUntil([&] { return !bar.isVisible(); }));

    // Plural forms: one message, then three.
    const auto endedWith = [&](int count, std::size_t session_) {
        session->updateSnapshot([&](json::object& s) {
            json::array messages;
            for (int n = 1; n <= count; ++n) messages.push_back(json::parse(helperMessage(n, "Danke")));
            s["messages"] = messages;
        });
        session->sendSnapshot();
        // The messages must be in the model before "ended" goes out, or the line could count too
        // few.
        EXPECT_TRUE(runUntil([&] { return static_cast<int>(model->messages().size()) == count; }));
        session->socket("control", session_)->sendText(R"({"type":"ended"})");
        EXPECT_TRUE(runUntil([&] { return !model->active() && expanded().endedCount()->isVisible(); }));
        return text(expanded().endedCount());
    };
    EXPECT_EQ(endedWith(1, 0), "1 Nachricht aus dieser Sitzung");
    // No countdown was running, so the server itself is named as the cause.
    EXPECT_EQ(text(expanded().endedReason()), "Der Server hat die Sitzung beendet.");
    screenshot("german-ended");
    startSharing();
    EXPECT_EQ(endedWith(3, 1), "3 Nachrichten aus dieser Sitzung");
}

// A translator that makes every text of the app 40 % longer, as long languages do.
class LongerTexts : public QTranslator {
public:
    // A translator without a loaded file counts as empty, and Qt then does not announce a new
    // language when it is installed. This one makes its texts in code, so it has to say otherwise.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int n) const override {
        // A null string tells Qt that there is no translation here, so texts from other contexts,
        // Qt's own among them, stay as they are.
        if (!context || std::string_view(context).rfind("vantorel::", 0) != 0) return {};
        QString text = QString::fromUtf8(source);
        if (text.contains(QLatin1Char('+')) || text.isEmpty()) return {};  // key names stay
        text.replace(QStringLiteral("%n"), QString::number(n));
        // "Sign out" has 8 characters, so 8 * 0.4 = 3.2 is rounded up to 4 and the result is the
        // text, a blank and four accented letters. The original stays in front, which lets the
        // test compare beginnings.
        const int extra = static_cast<int>(std::ceil(text.size() * 0.4));
        return text + QStringLiteral(" ") + QString(extra, QChar(0x00E9));
    }
};

TEST_F(PanelWindowTest, LongerTextsAndRightToLeftKeepEveryControlWhole) {
    LongerTexts longer;
    QCoreApplication::installTranslator(&longer);
    QApplication::setLayoutDirection(Qt::RightToLeft);
    // Undoes both settings, which belong to the application. `longer` is declared earlier and so
    // is still alive when the translator is removed.
    struct Restore {
        LongerTexts* translator;
        ~Restore() {
            QCoreApplication::removeTranslator(translator);
            QApplication::setLayoutDirection(Qt::LeftToRight);
        }
    } restore{&longer};
    storeToken();
    launch();
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->isVisible(); }));
    EXPECT_TRUE(controls().startButton()->text().startsWith("Start sharing "));
    // Lists the buttons narrower than their size hint, whose text would be cut. Hidden buttons and
    // those without a text are passed over. An empty result means that none is cut.
    const auto whole = [&](QWidget& root) {
        std::string cut;
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&root) || button->text().isEmpty()) continue;
            if (button->width() < button->sizeHint().width())
                cut += button->text().toStdString() + " " + std::to_string(button->width()) + " < " +
                       std::to_string(button->sizeHint().width()) + "; ";
        }
        return cut;
    };
    // The layout may need several passes after the launch, so gaps and cut texts are awaited as
    // gone. The message works both out again to say what is left.
    ASSERT_TRUE(runUntil([&] { return gapsIn(*expanded().layout(), expanded()).empty() && whole(expanded()).empty(); }))
        << gapsIn(*expanded().layout(), expanded()) << whole(expanded());
    EXPECT_EQ(expanded().layoutDirection(), Qt::RightToLeft);
    // Right to left: the start button sits left of the audio switch.
    EXPECT_LT(controls().startButton()->mapTo(&expanded(), QPoint()).x(),
              controls().audioSwitch()->mapTo(&expanded(), QPoint()).x());
    screenshot("rtl-longer-launcher");
    startSharing();
    helperJoins();
    showChat();
    // The blank after "link" comes from the lengthening translator, so this also shows that a
    // label changed during the session is translated.
    ASSERT_TRUE(runUntil([&] { return controls().copyButton()->text().startsWith("Copy link "); }));
    EXPECT_TRUE(runUntil([&] { return whole(expanded()).empty(); })) << whole(expanded());
    screenshot("rtl-longer-session");
}

TEST_F(PanelWindowTest, TheLauncherFitsAWrappedCaptureNoteAtEveryWidth) {
    // The shell gets the note at launch, so it has to be set before that.
    captureNote = QStringLiteral(
        "This desktop runs Wayland: when sharing starts, pick the screen in the desktop's own sharing dialog. "
        "The helper sees the whole screen, this panel included. Fold or move it if it should not be seen.");
    storeToken();
    launch();
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible() && controls().captureNoteLabel()->isVisible(); }));
    const QPoint position = shell->panel().pos();
    // Holds when the label has the height its wrapped text needs, neither column has a gap and the
    // X server's window is as high as the panel. Checking the label alone would miss a window that
    // was not fitted again.
    const auto fits = [&] {
        QLabel* note = controls().captureNoteLabel();
        return note->height() == note->heightForWidth(note->width()) &&
               gapsIn(*expanded().layout(), expanded()).empty() && gapsIn(*controls().layout(), controls()).empty() &&
               xState().geometry.height() == shell->panel().height();
    };
    // Spells out the same measurements for a failure message, since `fits` just says yes or no.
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
    // Asks for the old height on purpose: the launcher has to grow by itself once the note wraps
    // at the new width.
    shell->panel().resize(narrowest, shell->panel().height());
    ASSERT_TRUE(runUntil([&] { return shell->panel().width() == narrowest && fits(); })) << explain();
    EXPECT_GT(shell->panel().height(), before);
    EXPECT_EQ(shell->panel().pos(), position);
    screenshot("launcher-note-narrow");

    // Starting keeps the launcher's height without the note: the rows stay together at the top.
    const int launcherHeight = shell->panel().height();
    click(controls().startButton());
    ASSERT_TRUE(runUntil([&] { return controls().startButton()->text() == "Starting sharing…"; }));
    // With an invite the session layout could already be in place, and the checks below would then
    // measure the wrong layout.
    ASSERT_FALSE(model->invite().has_value()) << "the start went past the starting layout";
    // Only the pending layout work, so that the session cannot go on to its own layout meanwhile.
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(controls().captureNoteLabel()->isVisible());
    EXPECT_EQ(shell->panel().height(), launcherHeight);
    // Not `filled`: the window keeps the height that included the note, so there is room left at
    // the bottom. What counts is that no gap opens between the rows.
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
    // Waits for the wanted place and for Qt and the X server to agree on it, so the next move
    // starts from an up-to-date frame.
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

    // Far more than any way left to go, so the panel must stop with its right edge on the work
    // area's. Both edges come from QRect::right(), so they compare directly.
    moveBy(10000, 0);
    ASSERT_TRUE(movedTo([&](QRect g) { return g.right() == area.right(); })) << seen();
    moveBy(0, -10000);
    ASSERT_TRUE(movedTo([&](QRect g) { return g.top() == area.top(); })) << seen();
    const QPoint corner = xState().geometry.topLeft();
    // Points outwards at both edges the panel touches, so both parts of the move are cut to
    // nothing.
    moveBy(10, -10);
    // A move that does not happen gives nothing to wait for, so time is left for a wrong one to
    // show.
    runFor(200ms);
    EXPECT_EQ(xState().geometry.topLeft(), corner) << "already at the edges; " << seen();
    // Points inwards and has room, so it must arrive in full. This shows that stopping at the
    // edges did not block later moves.
    moveBy(-10, 10);
    ASSERT_TRUE(movedTo([&](QRect g) { return g.topLeft() == corner + QPoint(-10, 10); })) << seen();
}

TEST_F(PanelWindowTest, HotKeysMoveAndFoldThePanelAndTheirFallbacksShow) {
    using ui::GrabKey;
    using ui::ModifierKeys;
    const auto controlAlt = ModifierKeys::control | ModifierKeys::alt;
    const auto fallback = ModifierKeys::control | ModifierKeys::super | ModifierKeys::shift;
    storeToken();
    // Plays another program that already holds Ctrl+Alt+Left. This happens before the shell grabs
    // its keys, so that one key goes to its fallback while the others keep Ctrl+Alt.
    launch(true, [&](ui::FakeKeyGrabber& grabber) { grabber.take({GrabKey::left, controlAlt}); });
    ASSERT_TRUE(runUntil([&] { return model->account().has_value() && expanded().isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return expanded().notices()->isVisible(); }));
    EXPECT_EQ(text(expanded().notices()), "Move Left: use Ctrl+Super+Shift+Left.");
    EXPECT_TRUE(keys->holds({GrabKey::b, controlAlt})) << "the compact key outside the welcome screen";

    click(expanded().settingsButton());
    ASSERT_TRUE(runUntil([&] { return view().settingsPopover()->isVisible(); }));
    std::vector<std::string> rows;
    // The left key differs from the other three, so the popover lists the four directions one by
    // one and not as one "Move panel" row.
    for (const auto& [label, combination] : view().settingsPopover()->rows())
        rows.push_back(label->text().toStdString() + " " + combination->text().toStdString());
    EXPECT_EQ(rows, (std::vector<std::string>{"Compact or expand Ctrl+Alt+B", "Move left Ctrl+Super+Shift+Left",
                                              "Move right Ctrl+Alt+Right", "Move up Ctrl+Alt+Up",
                                              "Move down Ctrl+Alt+Down", "Hide or show the helper's pointer Ctrl+Alt+P",
                                              "Stop remote control Ctrl+Alt+X"}));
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
    // One key press moves the panel by 10 px, and both steps below are measured from this point.
    const QPoint start = xState().geometry.topLeft();
    // Left answers to the fallback combination here, while down below still uses Ctrl+Alt. A press
    // returns false if nobody holds the combination, so the result also checks the grab.
    ASSERT_TRUE(keys->press({GrabKey::left, fallback}));
    ASSERT_TRUE(keys->unpress({GrabKey::left, fallback}));
    ASSERT_TRUE(runUntil([&] { return xState().geometry.topLeft() == start + QPoint(-10, 0); }))
        << xState().geometry.x() << "," << xState().geometry.y();
    ASSERT_TRUE(keys->press({GrabKey::down, controlAlt}));
    ASSERT_TRUE(keys->unpress({GrabKey::down, controlAlt}));
    ASSERT_TRUE(runUntil([&] { return xState().geometry.topLeft() == start + QPoint(-10, 10); }));

    ASSERT_TRUE(keys->press({GrabKey::b, controlAlt}));
    ASSERT_TRUE(runUntil([&] { return view().compactStrip()->isVisible() && xState().geometry.height() == 32; }));
    // The same key folds and unfolds, so the second press has to undo the first.
    ASSERT_TRUE(keys->press({GrabKey::b, controlAlt}));
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible() && xState().geometry.height() > 32; }));

    // Signing out shows the welcome screen: the compact key is given back.
    click(expanded().accountButton());
    ASSERT_TRUE(runUntil([&] { return view().welcome()->isVisible(); }));
    // Giving the key back matters because the welcome screen cannot be folded, and a key still
    // held would be kept from other programs. The model's list drops it too.
    EXPECT_FALSE(keys->holds({GrabKey::b, controlAlt}));
    EXPECT_EQ(model->shortcutModifiers().count(PanelShortcut::compact), 0u);
}

TEST_F(PanelWindowTest, BackgroundOpacityIsClampedAndStored) {
    // Pairs of the stored and the drawn opacity, limited to 0.5 to 1.0: 0.2 is raised to 0.5 and
    // 3.0 lowered to 1.0. The value is read at launch, so each pair gets a new shell.
    const std::pair<double, double> cases[] = {{0.2, 0.5}, {1.0, 1.0}, {0.75, 0.75}, {3.0, 1.0}};
    for (const auto& [stored, drawn] : cases) {
        settings->setValue(PanelView::opacityKey, stored);
        launch();
        EXPECT_DOUBLE_EQ(view().backgroundOpacity(), drawn) << stored;
        shell.reset();
    }
    launch();
    // Puts the slider at its low end first, so that 13 is a real change and gets written: 13 *
    // 0.05 = 0.65.
    view().settingsPopover()->setOpacity(0.5);
    view().settingsPopover()->slider()->setValue(13);
    EXPECT_DOUBLE_EQ(settings->value(PanelView::opacityKey).toDouble(), 0.65) << "written at once";
    EXPECT_EQ(text(view().settingsPopover()->percentage()).substr(0, 2), "65");
}

TEST_F(PanelWindowTest, TheSettingsShowTheServerAndSaveAnEditedOne) {
    launch();
    SettingsPopover& popover = *view().settingsPopover();
    std::vector<QString> saved;
    // The callback gets the edited text and its answer is shown under the field. This one records
    // the text and accepts just https, which gives the test both answers.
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
        // The second address is typed with blanks around it, and the callback must get it without
        // them.
        EXPECT_EQ(saved.back(), QString::fromLatin1(typed).trimmed());
        EXPECT_EQ(popover.serverNote()->text(), QString::fromLatin1(answer));
        EXPECT_TRUE(popover.serverNote()->isVisible());
    }
    popover.grab().save(QString::fromStdString((screenshot("settings-server").parent_path() / "settings-server.png").string()));
    popover.hide();
}

// Remote control: the helper's request shows the prompt in the panel without taking the focus
// from what the host types (Deny is the default: Return denies); Allow shows the indicator with
// "Stop control" in the expanded panel and the compact strip; a request while compact expands
// the panel; the hot key, grabbed whatever else is held, stops control at once.
TEST_F(PanelWindowTest, RemoteControlIsAskedWithoutTakingTheFocusShownInEveryLayoutAndStoppedByTheHotKey) {
    using ui::GrabKey;
    const auto controlAlt = ui::ModifierKeys::control | ui::ModifierKeys::alt;
    // The last member asks for a grab that works whatever else is held. The fake must be asked
    // with the same value, so one constant serves for checking, pressing and releasing.
    const ui::KeyCombination hotKey{GrabKey::x, controlAlt, true};
    storeToken();
    launch(true);
    model->setShareAudio(false);  // no sound server here: no warning in the pictures
    startSharing();
    helperJoins();
    showChat();
    EXPECT_TRUE(keys->holds(hotKey));
    ControlBar& bar = *expanded().controlBar();
    EXPECT_FALSE(bar.isVisible());
    const auto request = [&] { session->socket("control")->sendText(R"({"type":"controlRequest"})"); };
    // Reads the last "state" message the app sent to the server. It is empty if there is none or
    // it has no "control", so comparing with false holds just when the app has really said that
    // control is off.
    const auto lastGrant = [&] {
        const auto states = SessionTestServer::messages(*session->socket("control"), "state");
        return !states.empty() && states.back().contains("control")
                   ? std::optional(states.back().at("control").as_bool())
                   : std::nullopt;
    };

    // The host is typing a chat message when the request comes.
    shell->panel().setAcceptsFocus(true);
    ASSERT_TRUE(runUntil([&] { return shell->panel().isActiveWindow(); }));
    expanded().composer()->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(expanded().composer(), "Thanks, I");
    request();
    ASSERT_TRUE(runUntil([&] { return bar.prompt()->isVisible(); }));
    EXPECT_EQ(text(bar.prompt()), "The helper asks to control this computer with the mouse and keyboard.");
    EXPECT_EQ(text(bar.advice()), "Allow it only for someone you know and contacted yourself.");
    EXPECT_TRUE(bar.denyButton()->isVisible() && bar.allowButton()->isVisible());
    EXPECT_TRUE(bar.denyButton()->isDefault());
    // autoDefault is checked too, because in a dialog such a button becomes the default when it
    // gets the focus, and Return would then allow control.
    EXPECT_FALSE(bar.allowButton()->isDefault() || bar.allowButton()->autoDefault());
    EXPECT_EQ(QApplication::focusWidget(), expanded().composer()) << "the prompt took the focus";
    QTest::keyClicks(QApplication::focusWidget(), " see it");
    EXPECT_EQ(expanded().composer()->text(), "Thanks, I see it");
    EXPECT_EQ(model->control(), AppModel::RemoteControl::asked) << "typing answers nothing";
    screenshot("control-prompt");
    // Back to not taking the focus, so that the part with the other window below tests the panel's
    // usual behaviour.
    shell->panel().setAcceptsFocus(false);

    // Return with the focus on Allow presses the default: Deny.
    bar.allowButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bar.allowButton(), Qt::Key_Return);
    // Waits for the bar to go and for the server to be told, as the two do not happen at the same
    // moment.
    ASSERT_TRUE(runUntil([&] { return !bar.isVisible() && lastGrant() == false; }));
    EXPECT_EQ(model->control(), AppModel::RemoteControl::off);

    // Asked again; Allow shows the indicator with the hot key.
    request();
    ASSERT_TRUE(runUntil([&] { return bar.allowButton()->isVisible(); }));
    click(bar.allowButton());
    ASSERT_TRUE(runUntil([&] { return bar.stopButton()->isVisible() && lastGrant() == true; }));
    EXPECT_FALSE(bar.prompt()->isVisible());
    EXPECT_EQ(text(bar.indicator()), "The helper controls this computer. Ctrl+Alt+X stops it.");
    // Takes the focus away so that the picture shows no focus mark.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    screenshot("control-allowed");

    // Compact: the badge and "Stop control" stay; the button stops it.
    click(expanded().compactButton());
    CompactStrip& strip = *view().compactStrip();
    ASSERT_TRUE(runUntil([&] { return strip.controlBadge()->isVisible() && strip.stopControlButton()->isVisible(); }));
    EXPECT_EQ(strip.controlBadge()->accessibleName().toStdString(),
              "The helper controls this computer. Ctrl+Alt+X stops it.");
    ASSERT_TRUE(waitForXSize({std::max(132, strip.sizeHint().width()), 32}));
    screenshot("control-compact");
    click(strip.stopControlButton());
    ASSERT_TRUE(runUntil([&] { return !strip.controlBadge()->isVisible() && lastGrant() == false; }));
    // Stopping releases the input the helper may be holding, so that no key stays down. The count
    // is 1, so denying the first request released nothing; the hot key later makes it 2.
    EXPECT_EQ(inputInjector->releases, 1);

    // The host types in another window; a request while compact expands the panel with the
    // prompt, and the other window keeps the focus and the typing.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Editor"));
    auto* editor = new QLineEdit(&other);
    other.resize(300, 60);
    other.move(600, 400);
    other.show();
    // The window that is being typed in belongs to the same application, so Qt can tell directly
    // which of the two is active.
    other.activateWindow();
    editor->setFocus();
    ASSERT_TRUE(runUntil([&] { return other.isActiveWindow() && editor->hasFocus(); }));
    request();
    ASSERT_TRUE(runUntil([&] { return expanded().isVisible() && bar.prompt()->isVisible(); }));
    // Time for a focus change that must not happen; without it the checks could run before the
    // window manager has acted.
    runFor(200ms);
    EXPECT_TRUE(other.isActiveWindow());
    EXPECT_FALSE(shell->panel().isActiveWindow());
    EXPECT_EQ(QApplication::focusWidget(), editor);
    QTest::keyClicks(editor, "letter");
    EXPECT_EQ(editor->text(), "letter");
    EXPECT_EQ(model->control(), AppModel::RemoteControl::asked);
    click(bar.allowButton());
    ASSERT_TRUE(runUntil([&] { return lastGrant() == true; }));

    // The hot key stops it at once.
    ASSERT_TRUE(keys->press(hotKey));
    // Checked without running events after the press: control must be off by the time the press
    // returns, while the bar and the message to the server may follow.
    EXPECT_EQ(model->control(), AppModel::RemoteControl::off);
    EXPECT_EQ(inputInjector->releases, 2);
    ASSERT_TRUE(keys->unpress(hotKey));
    ASSERT_TRUE(runUntil([&] { return !bar.isVisible() && lastGrant() == false; }));
    // The announcer keeps what it has given to the screen reader. The prompt and its advice are
    // spoken as one text.
    const QStringList& said = view().announcer()->said();
    EXPECT_TRUE(
        said.contains("The helper asks to control this computer with the mouse and keyboard. Allow it only "
                      "for someone you know and contacted yourself."));
    EXPECT_TRUE(said.contains("The helper controls this computer. Ctrl+Alt+X stops it."));
    EXPECT_TRUE(said.contains("Remote control ended"));
}

// Another client holds Ctrl+Alt+X: the panel says so, and the indicator names no key that would not work.
TEST_F(PanelWindowTest, WithoutItsHotKeyTheIndicatorNamesNoKey) {
    const auto controlAlt = ui::ModifierKeys::control | ui::ModifierKeys::alt;
    storeToken();
    // Taken with the same last member as the grab the shell makes, so the stop key is refused. It
    // has no fallback, as the notice offers no other key.
    launch(true, [&](ui::FakeKeyGrabber& grabber) { grabber.take({ui::GrabKey::x, controlAlt, true}); });
    ASSERT_TRUE(runUntil([&] { return expanded().notices()->isVisible(); }));
    EXPECT_EQ(text(expanded().notices()), "Ctrl+Alt+X is unavailable.");
    startSharing();
    helperJoins();  // only a helper who is there can ask
    session->socket("control")->sendText(R"({"type":"controlRequest"})");
    ControlBar& bar = *expanded().controlBar();
    ASSERT_TRUE(runUntil([&] { return bar.allowButton()->isVisible(); }));
    click(bar.allowButton());
    ASSERT_TRUE(runUntil([&] { return bar.indicator()->isVisible(); }));
    EXPECT_EQ(text(bar.indicator()), "The helper controls this computer.");
    // Without the key the button is the way to stop control, so it has to be there.
    EXPECT_TRUE(bar.stopButton()->isVisible());
}

TEST_F(PanelWindowTest, APickedWindowIsListedAndRemovedAndEscapeCancelsThePick) {
    storeToken();
    launch();
    ASSERT_TRUE(runUntil([&] { return model->account().has_value() && expanded().isVisible(); }));
    // A pointer of its own, so the pick can be followed directly.
    const std::shared_ptr<WindowPicker> picker = view().windowPicker();  // the X11 one, as the app has it
    ASSERT_TRUE(picker);
    PrivateWindowsSection& section = *expanded().privateWindows();
    ASSERT_TRUE(section.isVisible());
    EXPECT_EQ(section.pickButton()->text().toStdString(), "Keep a window private\u2026");
    EXPECT_FALSE(section.pickButton()->accessibleName().isEmpty());
    TestWindows windows(std::getenv("DISPLAY"));
    const xcb_window_t bank = windows.createManaged(40, 60, 400, 300, Colour{230, 20, 20}, "Bank statement");
    // The window manager puts a frame around the window and may move it, so the place is asked for
    // and not taken from the numbers above.
    const auto [x, y] = windows.placeOf(bank);
    // 200 and 150 are half of the window's 400x300, so the click lands in its middle.
    const std::string clickBank =
        "xdotool mousemove " + std::to_string(x + 200) + " " + std::to_string(y + 150) + " click 1";

    // Escape ends the pick without a mark.
    click(section.pickButton());
    ASSERT_TRUE(picker->picking());
    EXPECT_EQ(section.hint(), PrivateWindowsSection::Hint::picking);
    EXPECT_FALSE(section.pickButton()->isEnabled());
    // Sent through the X server with xdotool, because the pick watches the whole screen. QTest
    // events would reach just this application's widgets.
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_TRUE(runUntil([&] { return !picker->picking(); }));
    EXPECT_EQ(section.hint(), PrivateWindowsSection::Hint::cancelled);
    EXPECT_TRUE(model->privateWindows().empty());

    // The panel itself is always left out: a click on it marks nothing and says so.
    click(section.pickButton());
    // The middle of the panel, read from the X server because xdotool clicks in root coordinates.
    const QPoint panel = xState().geometry.center();
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(panel.x()) + " " + std::to_string(panel.y()) +
                           " click 1")
                              .c_str()),
              0);
    ASSERT_TRUE(runUntil([&] { return !picker->picking(); }));
    EXPECT_EQ(section.hint(), PrivateWindowsSection::Hint::own);
    EXPECT_TRUE(model->privateWindows().empty());

    // A click on the window marks it (the application's window inside openbox's frame) and lists it.
    click(section.pickButton());
    ASSERT_EQ(std::system(clickBank.c_str()), 0);
    // The model marks the window and the section lists it, so both are awaited before the rows are
    // used.
    ASSERT_TRUE(runUntil([&] { return !model->privateWindows().empty() && !section.rows().empty(); }))
        << static_cast<int>(section.hint());
    EXPECT_EQ(model->privateWindows(), (std::vector<PrivateWindow>{{bank, "Bank statement"}}));
    ASSERT_EQ(section.rows().size(), 1u);
    EXPECT_EQ(section.rows()[0].first->toolTip().toStdString(), "Bank statement");
    EXPECT_TRUE(section.rows()[0].second->accessibleName().contains("Bank statement"));
    EXPECT_FALSE(section.hintLine()->isVisible());
    EXPECT_TRUE(section.listCaption()->isVisible());
    screenshot("private-windows");

    // Removed from the list, it is no longer private.
    click(section.rows()[0].second);
    // Waits for the model as well as the list: a row that vanished while the window stayed marked,
    // or the reverse, would mislead the host.
    ASSERT_TRUE(runUntil([&] { return model->privateWindows().empty() && section.rows().empty(); }));

    // Picked again, then closed: it leaves the list by itself.
    click(section.pickButton());
    ASSERT_EQ(std::system(clickBank.c_str()), 0);
    ASSERT_TRUE(runUntil([&] { return model->privateWindows().size() == 1; }));
    // Nothing in the panel is touched here, so the entry has to go because the window itself went.
    windows.destroy(bank);
    ASSERT_TRUE(runUntil([&] { return model->privateWindows().empty() && section.rows().empty(); }));

    // Without a picker (the portal source) the panel says where private windows work.
    view().setWindowPicker(nullptr);
    // Taking the picker away works on a running panel: the button goes off and the hint explains
    // it without a new launch.
    EXPECT_FALSE(section.pickButton()->isEnabled());
    EXPECT_EQ(section.hintLine()->text().toStdString(), "Private windows apply on X11 only.");
}

}  // namespace
}  // namespace vantorel::test
