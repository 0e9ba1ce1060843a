// vantorel: the host app. One floating panel on this X display from which the person signs in,
// shares the screen with a helper, chats and ends the session; see `vantorel --help`.
#include "app/ui/app/DesktopApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>

using namespace vantorel;

namespace {
constexpr const char* defaultServer = "http://127.0.0.1:8080";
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

    QtExecutionContext context;
    QSettings settings;
    int status = 0;
    {
        DesktopApp desktop(context, {parser.value(serverOption).toStdString(), nullptr, &settings});
        status = desktop.exec();
    }
    return status;
}
