// PanelShell: the application around the panel. It creates the floating panel and its
// content, wires the content's size reports to the panel's size modes, folds and unfolds the
// panel, installs the global hot keys, refreshes the account at launch, and owns the quit flow:
// quitting during a session asks "End session and quit?" on the panel first, ends the session
// with the server's confirmation, and only then lets the application go.
//
// Thread affinity: the GUI thread, which is the model's main executor.
#pragma once

#include "core/async/TaskHandle.h"

#include <boost/asio/any_io_executor.hpp>

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMessageBox;
class QSettings;

namespace vantorel {

class AppModel;
class FloatingPanel;
class PanelView;

class PanelShell {
public:
    /// The settings key of the panel's last top-left corner.
    static constexpr const char* positionKey = "panelPosition";

    struct Options {
        /// Persists the panel's settings (the background opacity).
        QSettings* settings = nullptr;
        /// Shown instead of sharing when this desktop cannot be captured.
        QString platformNotice;
        /// Shown under the start button without keeping it disabled: how this desktop's screen
        /// is shared (through the desktop portal's dialog on Wayland). Empty: nothing.
        QString captureNote;
        /// Called once the application may end (after a confirmed quit, or at once without a
        /// session). Default: QCoreApplication::exit(0).
        std::function<void()> terminate;
        /// Hooks for the global hot keys: installed at launch with the shell, told whenever
        /// the welcome screen is entered or left, removed when the application ends.
        std::function<void(PanelShell&)> installHotKeys;
        std::function<void()> welcomeChanged;
        std::function<void()> removeHotKeys;
    };

    PanelShell(std::shared_ptr<AppModel> model, boost::asio::any_io_executor mainExecutor, Options options);
    ~PanelShell();
    PanelShell(const PanelShell&) = delete;
    PanelShell& operator=(const PanelShell&) = delete;

    /// Shows the panel (welcome size, centred on the screen), refreshes the account and
    /// installs the hot keys.
    void launch();

    /// Flips the compact strip (nothing on the welcome screen).
    void toggleCompact();
    /// Quit as asked by the close buttons and the window manager: at once without a session,
    /// never while the session is ending by another path, otherwise after the confirmation.
    void requestQuit();
    /// Quit without asking (the system asked the application to end, for example Ctrl-C in
    /// the terminal that started it): a running session is ended with the server first.
    void endAndQuit();
    /// Brings the panel to the front.
    void showPanel();

    FloatingPanel& panel() const { return *panel_; }
    PanelView& view() const { return *view_; }
    const std::shared_ptr<AppModel>& model() const { return model_; }
    /// The quit confirmation while it is shown.
    QMessageBox* quitConfirmation() const;
    bool quitting() const { return quitting_; }
    bool terminated() const { return terminated_; }

private:
    void setWelcome(bool welcome);
    void finish();
    static boost::asio::awaitable<void> endThenQuit(std::shared_ptr<AppModel> model, PanelShell* shell);
    static boost::asio::awaitable<void> refresh(std::shared_ptr<AppModel> model);

    std::shared_ptr<AppModel> model_;
    boost::asio::any_io_executor main_;
    Options options_;
    std::unique_ptr<FloatingPanel> panel_;
    PanelView* view_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    bool quitting_ = false;
    bool terminated_ = false;
    bool hotKeysInstalled_ = false;
    bool launched_ = false;
    std::vector<TaskHandle> tasks_;
};

}  // namespace vantorel
