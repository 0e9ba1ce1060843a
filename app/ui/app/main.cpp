// vantorel: the host app. One floating panel on this X display from which the person signs in,
// shares the screen with a helper, chats and ends the session; see `vantorel --help`.
#include "app/host/DefaultServer.h"
#include "app/host/ServerSetting.h"
#include "app/ui/app/DesktopApp.h"
#include "app/ui/panel/Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

using namespace vantorel;

namespace {

// SIGINT, SIGTERM and SIGHUP reach the event loop through this pair: the first one ends a
// running session with the server and quits, a second one exits at once.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few functions may be called; write() is one of them. The byte's
// value means nothing, its arrival is the message, and a failed write is ignored because nothing
// could be done about it here.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The options first, without a display: --help works over a plain terminal too.
    QString server;
    ScreenSource screenSource = ScreenSource::automatic;
    {
        // Qt allows one application object at a time, so this one lives for the block alone and is
        // gone before the QApplication is built.
        QCoreApplication parsing(argc, argv);
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral("Share this screen with a helper, who joins from a browser."));
        parser.addHelpOption();
        const ServerSetting configured = ServerSetting::load();
        const QCommandLineOption serverOption(
            QStringLiteral("server"),
            QStringLiteral("The session server (default: \"server\" in ~/.config/vantorel/vantorel.conf, else in "
                           "/etc/xdg/vantorel/vantorel.conf, else %1; now %2).")
                .arg(QString::fromLatin1(defaultServer), QString::fromStdString(configured.server)),
            QStringLiteral("url"), QString::fromStdString(configured.server));
        parser.addOption(serverOption);
        const QCommandLineOption sourceOption(
            QStringLiteral("screen-source"),
            QStringLiteral("Who captures the screen: auto (the desktop portal in a Wayland session, else X11), "
                           "x11 or portal."),
            QStringLiteral("source"), QStringLiteral("auto"));
        parser.addOption(sourceOption);
        // Ends the program itself for --help and for options it does not know.
        parser.process(parsing);
        server = parser.value(serverOption);
        // value() falls back to the configured server when --server is absent, so isSet() is what
        // tells whether the configuration, and with it its problems, counts.
        if (!parser.isSet(serverOption)) {
            for (const std::string& problem : configured.problems) {
                std::fprintf(stderr, "vantorel: ignored %s\n", problem.c_str());
            }
        }
        const std::optional<ScreenSource> parsed = parseScreenSource(parser.value(sourceOption).toStdString());
        if (!parsed) {
            std::fprintf(stderr, "vantorel: --screen-source must be auto, x11 or portal\n");
            return 2;
        }
        screenSource = *parsed;
    }
    // An empty variable counts as unset. QT_QPA_PLATFORM lets the start go on without a display,
    // since it can name a Qt platform that needs none, such as offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "vantorel: no display to show the panel on (DISPLAY is not set); "
                     "vantorel-host shares a screen from a terminal.\n");
        return 1;
    }

    QApplication app(argc, argv);
    // Both names must be set before the QSettings below, whose default constructor derives its
    // storage place from them.
    QApplication::setApplicationName(QStringLiteral("Vantorel"));
    QApplication::setOrganizationName(QStringLiteral("Vantorel"));
    // The panel can be hidden while the app goes on; Qt's default would quit when the last window
    // closes.
    QApplication::setQuitOnLastWindowClosed(false);
    installTranslations(QLocale::system());

    // The context and the settings outlive the DesktopApp in the block below, which refers to both
    // and whose destructor still runs an event loop on the context.
    QtExecutionContext context;
    QSettings settings;
    int status = 0;
    {
        DesktopApp desktop(context, {server.toStdString(), nullptr, &settings, screenSource});
        std::unique_ptr<QSocketNotifier> signals;
        int received = 0;
        // The handlers are installed once the pair exists, so onSignal() has a descriptor to write
        // to. If the pair cannot be made, the three signals keep the effect they had.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
            signals = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(signals.get(), &QSocketNotifier::activated, [&] {
                char byte;
                // Takes one byte per activation; the notifier fires again while more wait, so two
                // quick signals still count as two.
                if (::read(signalPipe[0], &byte, 1) != 1) return;
                // Skips destructors and exit handlers, so a shutdown that hangs cannot hold it up.
                // 130 is the shell's 128 + 2 for SIGINT, used here for all three signals.
                if (++received > 1) std::_Exit(130);
                desktop.shell().endAndQuit();
            });
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            // Restartable system calls interrupted by the handler resume instead of failing with
            // EINTR.
            action.sa_flags = SA_RESTART;
            for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
        }
        status = desktop.exec();
    }
    return status;
}
