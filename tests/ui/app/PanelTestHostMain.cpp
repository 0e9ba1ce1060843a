// panel_test_host: the host app itself (DesktopApp: the panel on this X display, X11 capture,
// the model against the server given as the first argument) operated the way a person does,
// for the end-to-end browser test. The sign-in page is not opened but printed, so the test's
// browser can sign in. Commands arrive on standard input, one JSON object per line:
//   {"click": "signIn" | "start" | "copy" | "send" | "quit" | "cancelQuit" | "endAndQuit"}
//   {"type": "text"}   types into the chat composer
// and what the panel shows comes back on standard output, one JSON object per line:
//   {"event": "browser", "url"}, {"event": "page", "page", "x", "y", "width", "height"},
//   {"event": "invite", "url"}, {"event": "status", "text"}, {"event": "transcript", "text"},
//   {"event": "confirmation"}, {"event": "exit", "code"}.
#include "app/model/AppModel.h"
#include "app/signin/BrowserOpener.h"
#include "app/ui/app/DesktopApp.h"
#include "app/ui/conversation/ConversationView.h"
#include "app/ui/panel/CompactStrip.h"
#include "app/ui/panel/ExpandedPanel.h"
#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/panel/PanelView.h"
#include "app/ui/panel/SessionControls.h"
#include "app/ui/panel/WelcomeScreen.h"

#include <boost/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace vantorel;
namespace json = boost::json;

namespace {

// std::endl flushes, so a test reading from a pipe gets the line at once and not when a buffer
// fills.
void print(json::object line) { std::cout << json::serialize(line) << std::endl; }

class PrintingBrowser final : public BrowserOpener {
public:
    // Returns true as for a page that did open; the test's browser takes the address from the
    // printed line.
    bool open(const std::string& url) override {
        print({{"event", "browser"}, {"url", url}});
        return true;
    }
};

// Watches the panel and prints what changed.
class Reporter {
public:
    explicit Reporter(PanelShell& shell) : shell_(shell) {}

    // Compares what the panel shows with what was last printed and prints only differences. It
    // runs on a timer, so a state that comes and goes between two calls is not reported.
    void poll() {
        PanelView& view = shell_.view();
        const char* page = view.welcome()->isVisible()        ? "welcome"
                           : view.compactStrip()->isVisible() ? "compact"
                           : view.expanded()->isVisible()     ? "expanded"
                                                              : "none";
        const QRect g = shell_.panel().geometry();
        // Page name and geometry form one key, for example "compact10,20 300x40", so that moving
        // or resizing the panel prints a new page line as well as switching the page does.
        const std::string pageLine = std::string(page) + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " +
                                     std::to_string(g.width()) + "x" + std::to_string(g.height());
        if (pageLine != page_) {
            page_ = pageLine;
            print({{"event", "page"},
                   {"page", page},
                   {"x", g.x()},
                   {"y", g.y()},
                   {"width", g.width()},
                   {"height", g.height()}});
        }
        SessionControls& controls = *view.expanded()->controls();
        const auto& invite = shell_.model()->invite();
        // The invite waits for a visible copy button, so a test may answer this line with a "copy"
        // click. inviteShown_ is not reset, so one process prints one invite at most.
        if (invite && controls.copyButton()->isVisible() && !inviteShown_) {
            inviteShown_ = true;
            print({{"event", "invite"}, {"url", *invite}});
        }
        const std::string status = view.expanded()->statusLine()->text().toStdString();
        if (status != status_) {
            status_ = status;
            print({{"event", "status"}, {"text", status}});
        }
        const std::string transcript = view.expanded()->conversation()->textBrowser()->toPlainText().toStdString();
        if (transcript != transcript_) {
            transcript_ = transcript;
            print({{"event", "transcript"}, {"text", transcript}});
        }
        const bool asking = shell_.quitConfirmation() && shell_.quitConfirmation()->isVisible();
        // Printed only on the change from hidden to visible. After a cancelled quit asking_ falls
        // back to false, and a second confirmation is reported again.
        if (asking && !asking_) print({{"event", "confirmation"}});
        asking_ = asking;
    }

private:
    PanelShell& shell_;
    std::string page_;
    bool inviteShown_ = false;
    std::string status_;
    std::string transcript_;
    bool asking_ = false;
};

// Clicks once the button can be clicked: the panel updates after the model's next turn.
void click(QAbstractButton* button, const std::string& name) {
    // qWaitFor processes events while it waits, which lets the model take its turn and the panel
    // update. Its result is dropped because the next line checks the same condition and also
    // covers a null button.
    if (button) (void)QTest::qWaitFor([&] { return button->isVisible() && button->isEnabled(); }, 5000);
    if (!button || !button->isVisible() || !button->isEnabled()) {
        std::cerr << "panel_test_host: cannot click " << name << std::endl;
        return;
    }
    QTest::mouseClick(button, Qt::LeftButton);
}

// Finds a button by its exact text, so a changed label in the dialog must be changed in command()
// too. With no dialog open it returns null, and click() then reports an error without waiting:
// send "cancelQuit" or "endAndQuit" only after the "confirmation" event.
QAbstractButton* confirmationButton(PanelShell& shell, const QString& text) {
    QMessageBox* box = shell.quitConfirmation();
    if (!box) return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) return button;
    return nullptr;
}

// Carries out one input line. A bad or unknown command is reported on standard error and the host
// keeps running, so standard output stays free for events.
void command(PanelShell& shell, const std::string& line) {
    json::object command;
    try {
        command = json::parse(line).as_object();
    } catch (const std::exception& e) {
        std::cerr << "panel_test_host: unreadable command: " << line << std::endl;
        return;
    }
    PanelView& view = shell.view();
    // "type" is looked at first, so a line holding both keys only types. The keys go straight to
    // the composer, without the wait that click() does.
    if (const auto* typed = command.if_contains("type")) {
        QTest::keyClicks(view.expanded()->composer(), QString::fromStdString(std::string(typed->as_string())));
        return;
    }
    // A line with neither key leaves this empty and ends in the last branch as an unknown command.
    const std::string what = command.contains("click") ? std::string(command.at("click").as_string()) : "";
    SessionControls& controls = *view.expanded()->controls();
    if (what == "signIn")
        click(view.welcome()->signInButton(), what);
    else if (what == "start")
        click(controls.startButton(), what);
    else if (what == "copy")
        click(controls.copyButton(), what);
    else if (what == "send")
        click(view.expanded()->sendButton(), what);
    else if (what == "quit")
        click(view.expanded()->quitButton(), what);
    else if (what == "cancelQuit")
        click(confirmationButton(shell, QStringLiteral("Cancel")), what);
    else if (what == "endAndQuit")
        click(confirmationButton(shell, QStringLiteral("End session and quit")), what);
    else
        std::cerr << "panel_test_host: unknown command: " << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: panel_test_host <server address>" << std::endl;
        return 2;
    }
    QApplication app(argc, argv);
    // By default Qt leaves the event loop when the last window closes; turned off, closing a
    // window does not end the process by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    QtExecutionContext context;
    // The process id in the name, as in panel-test-host-4242.ini, gives hosts running at the same
    // time separate settings.
    QSettings settings(QDir::temp().filePath(QStringLiteral("panel-test-host-%1.ini").arg(getpid())),
                       QSettings::IniFormat);
    int status = 0;
    {
        // The inner block destroys the app before the settings file is removed and the exit line
        // is printed. Within it objects go in reverse order, so the notifier and the timer are
        // gone before the reporter and the app that their handlers use.
        DesktopApp desktop(context, {argv[1], std::make_shared<PrintingBrowser>(), &settings});
        Reporter reporter(desktop.shell());
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] { reporter.poll(); });
        poll.start(50);

        // Keeps the unfinished last line between reads, since a read may end anywhere in a
        // command.
        std::string pending;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // At end of input the descriptor stays readable, so an enabled notifier would fire
                // over and over. The panel itself keeps running after its input has ended.
                input.setEnabled(false);
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                // The line leaves pending before it is run, because click() processes events while
                // it waits and more input may be handled meanwhile. For the same reason the loop
                // searches pending afresh each time.
                pending.erase(0, end + 1);
                if (!line.empty()) command(desktop.shell(), line);
            }
        });
        status = desktop.exec();
        poll.stop();
    }
    QFile::remove(settings.fileName());
    // Printed after the app object is gone, so the exit line comes after its last events.
    print({{"event", "exit"}, {"code", status}});
    return status;
}
