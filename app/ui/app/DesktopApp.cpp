#include "app/ui/app/DesktopApp.h"
#include "app/host/ServerSetting.h"

#include "app/ui/hotkeys/x11/XcbKeyGrabber.h"
#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/panel/PanelView.h"
#include "app/ui/panel/SettingsPopover.h"
#include "app/ui/shell/QtDisplayChooser.h"
#include "app/ui/shell/ShellHotKeys.h"
#include "app/ui/x11/XcbWindowPicker.h"

#include <boost/asio/co_spawn.hpp>

#include <QCoreApplication>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>

namespace vantorel {

QString DesktopApp::captureNote(ScreenSource source) {
    if (source == ScreenSource::portal)
        return QStringLiteral(
            "This desktop runs Wayland: when sharing starts, pick the screen in the desktop's own "
            "sharing dialog. The helper sees the whole screen, this panel included.");
    if (resolveScreenSource(ScreenSource::automatic) == ScreenSource::portal)
        return QStringLiteral(
            "Sharing through X11 on a Wayland desktop: the helper sees only X11 windows, the rest "
            "of the screen stays dark.");
    return {};
}

DesktopApp::DesktopApp(QtExecutionContext& context, Options options)
    : context_(context), chooser_(std::make_shared<QtDisplayChooser>()) {
    HostRuntime::Options runtime;
    runtime.server = std::move(options.server);
    runtime.screenSource = options.screenSource;
    runtime.chooser = chooser_;
    runtime.services.browser = std::move(options.browser);
    runtime.services.copyText = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        return true;
    };
    runtime.services.hideApplication = [this] {
        if (shell_) shell_->panel().hide();
    };
    runtime.services.showApplication = [this] {
        if (shell_) shell_->showPanel();
    };
    runtime_ = std::make_unique<HostRuntime>(context_.get_executor(), std::move(runtime));

    PanelShell::Options shell;
    shell.settings = options.settings;
    shell.captureNote = captureNote(runtime_->screenSource());
    bindHotKeys(shell, [] { return ui::XcbKeyGrabber::forApplication(); });
    shell_ = std::make_unique<PanelShell>(runtime_->model(), context_.get_executor(), std::move(shell));
    chooser_->setWindow(&shell_->panel());
    // Private windows are painted out by the X11 capture only; the portal's stream is the
    // compositor's picture, which the app cannot change.
    if (runtime_->screenSource() == ScreenSource::x11)
        shell_->view().setWindowPicker(std::shared_ptr<WindowPicker>(ui::XcbWindowPicker::connect()));

    // The server in the settings: a change goes to the person's own configuration file and
    // counts from the next start (this run keeps its account and session with the old one).
    shell_->view().settingsPopover()->setServer(
        QString::fromStdString(runtime_->model()->server()), [](const QString& text) {
            try {
                ServerSetting::saveForUser(text.toStdString());
                return QCoreApplication::translate("vantorel::DesktopApp",
                                                   "Saved. Vantorel uses this server from its next start.");
            } catch (const std::exception& error) {
                return QCoreApplication::translate("vantorel::DesktopApp", "Not saved: %1")
                    .arg(QString::fromStdString(error.what()));
            }
        });
}

DesktopApp::~DesktopApp() {
    // The runtime shares ownership of the chooser and outlives the panel, so the chooser's pointer
    // to the panel is cleared before shell_ goes.
    chooser_->setWindow(nullptr);
    chooser_->dismiss();
    shell_.reset();
    // Ends a session still running (the window system asked the app to end) and stops capture
    // on the event loop, before the runtime joins the network thread.
    QEventLoop loop;
    bool done = false;
    boost::asio::co_spawn(context_.get_executor(), runtime_->shutdown(), [&](std::exception_ptr) {
        done = true;
        loop.quit();
    });
    // A quit() before exec() would be lost and the loop would wait for ever, so a shutdown that
    // has already finished skips it.
    if (!done) loop.exec();
    runtime_.reset();
}

int DesktopApp::exec() {
    shell_->launch();
    return QApplication::exec();
}

}  // namespace vantorel
