// vantorel: the host app. One floating panel on this X display from which the person signs in,
// shares the screen with a helper, chats and ends the session; see `vantorel --help`.
#include "app/host/HostRuntime.h"
#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/qt/QtExecutor.h"
#include "app/ui/shell/PanelShell.h"
#include "app/ui/hotkeys/x11/XcbKeyGrabber.h"
#include "app/ui/shell/QtDisplayChooser.h"
#include "app/ui/shell/ShellHotKeys.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QSettings>

#include <cstdio>
#include <memory>

using namespace vantorel;

namespace {

constexpr const char* defaultServer = "http://127.0.0.1:8080";

// Capturing needs an X11 session: under Wayland the X server only sees X11 applications.
QString platformNotice() {
    const QString session = qEnvironmentVariable("XDG_SESSION_TYPE");
    if (session == QLatin1String("wayland") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return QStringLiteral("Screen sharing needs an X11 session: this desktop runs Wayland, where other "
                              "windows cannot be captured yet. Log in with an X11 session to share your screen.");
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    QApplication::setOrganizationName(QStringLiteral("Vantorel"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Share this screen with a helper, who joins from a browser."));
    parser.addHelpOption();
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("The session server (default %1).").arg(defaultServer),
                                          QStringLiteral("url"), QString::fromLatin1(defaultServer));
    parser.addOption(serverOption);
    parser.process(app);

    QtExecutionContext mainContext;
    const boost::asio::any_io_executor main = mainContext.get_executor();
    QSettings settings;

    auto chooser = std::make_shared<QtDisplayChooser>();
    HostRuntime::Options options;
    options.server = parser.value(serverOption).toStdString();
    options.chooser = chooser;
    options.services.copyText = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        return true;
    };
    PanelShell* shellRef = nullptr;
    options.services.hideApplication = [&shellRef] {
        if (shellRef) shellRef->panel().hide();
    };
    options.services.showApplication = [&shellRef] {
        if (shellRef) shellRef->showPanel();
    };

    int status = 0;
    {
        HostRuntime runtime(main, std::move(options));
        {
            PanelShell::Options shellOptions;
            shellOptions.settings = &settings;
            shellOptions.platformNotice = platformNotice();
            bindHotKeys(shellOptions, [] { return ui::XcbKeyGrabber::forApplication(); });
            PanelShell shell(runtime.model(), main, std::move(shellOptions));
            shellRef = &shell;
            chooser->setWindow(&shell.panel());
            shell.launch();
            status = QApplication::exec();
            chooser->setWindow(nullptr);
            shellRef = nullptr;
        }
        // Ends a session still running (the window system asked the app to end) and stops
        // capture, on the event loop, before the network thread goes.
        QEventLoop loop;
        bool done = false;
        boost::asio::co_spawn(main, runtime.shutdown(), [&](std::exception_ptr) {
            done = true;
            loop.quit();
        });
        if (!done) loop.exec();
    }
    return status;
}
