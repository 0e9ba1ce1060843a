// DesktopApp: the host app put together: the network thread, screen capture (X11, or the
// desktop portal on Wayland) and the model
// (HostRuntime) with the panel's shell, its display chooser, the clipboard and the global hot
// keys on this X display. main() and the end-to-end test host both run exactly this.
//
// Thread affinity: the GUI thread; construct after the QApplication and the QtExecutionContext
// it runs on, destroy before them. Destruction ends a running session (the server is asked)
// and stops capture on a short-lived event loop, then joins the network thread.
#pragma once

#include "app/host/HostRuntime.h"
#include "app/ui/qt/QtExecutor.h"
#include "app/ui/shell/PanelShell.h"

#include <QString>

#include <memory>
#include <string>

class QSettings;

namespace vantorel {

class BrowserOpener;
class QtDisplayChooser;

class DesktopApp {
public:
    struct Options {
        /// The session server's address text.
        std::string server;
        /// Opens the sign-in page; none: the desktop's browser (xdg-open).
        std::shared_ptr<BrowserOpener> browser;
        /// Where the panel's settings persist.
        QSettings* settings = nullptr;
        /// Who captures the screen (--screen-source); automatic follows the session.
        ScreenSource screenSource = ScreenSource::automatic;
    };

    DesktopApp(QtExecutionContext& context, Options options);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    /// Shows the panel and runs the event loop until the shell lets the application end.
    int exec();

    PanelShell& shell() { return *shell_; }
    HostRuntime& runtime() { return *runtime_; }

    /// What the panel says about sharing this desktop's screen with the given source: under
    /// Wayland that the desktop's own dialog picks the monitor and that the panel stays in the
    /// picture; with X11 forced in a Wayland session that only X11 windows are seen. Empty on an
    /// X11 desktop.
    static QString captureNote(ScreenSource source);

private:
    QtExecutionContext& context_;
    std::shared_ptr<QtDisplayChooser> chooser_;
    std::unique_ptr<HostRuntime> runtime_;
    std::unique_ptr<PanelShell> shell_;
};

}  // namespace vantorel
