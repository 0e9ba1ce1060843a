// PanelView: everything inside the floating panel, bound to the one AppModel. It shows the
// welcome screen while nobody is signed in, the compact strip while folded, and otherwise the
// expanded panel; it re-reads the model after every change the model reports, calls the
// model's actions, and tells the window (through PanelCallbacks) which size its content wants.
// It holds no session logic of its own.
//
// Thread affinity: the GUI thread, which is the model's main executor. Tasks it starts (sign
// in, retry, ending the session) run there and only call the model.
#pragma once

#include "app/model/ChangeNotifier.h"
#include "app/ui/panel/PanelLayout.h"
#include "core/async/TaskHandle.h"

#include <boost/asio/any_io_executor.hpp>

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QStackedLayout;
class QTimer;

namespace vantorel {

class Announcer;
class AppModel;
class CompactStrip;
class ExpandedPanel;
class SettingsPopover;
class WindowPicker;
class WelcomeScreen;

struct PanelCallbacks {
    std::function<void()> close;
    std::function<void()> toggleCompact;
    /// The launcher content's height, or none for session sizing.
    std::function<void(std::optional<double>)> fitLauncher;
    /// The compact strip's width.
    std::function<void(double)> fitCompact;
    std::function<void(bool)> setWelcome;
};

class PanelView : public QWidget {
    Q_OBJECT

public:
    /// The settings key of the background opacity.
    static constexpr const char* opacityKey = "panelBackgroundOpacity";
    static constexpr double defaultOpacity = 0.8;
    /// The setting "Show the helper's pointer" (a Boolean, true when absent).
    static constexpr const char* showHelperPointerKey = "showHelperPointer";

    /// `settings` persists the background opacity; `platformNotice`, when not empty, says why
    /// this desktop cannot be shared and keeps the start button disabled.
    PanelView(std::shared_ptr<AppModel> model, boost::asio::any_io_executor mainExecutor, PanelCallbacks callbacks,
              QSettings& settings, QString platformNotice = {}, QWidget* parent = nullptr);
    ~PanelView() override;

    /// The opacity the background is drawn with: the stored value clamped to 0.5 … 1.
    double backgroundOpacity() const;
    void setBackgroundOpacity(double opacity);
    /// A line under the start button about how the screen is shared; it never disables sharing.
    /// Shown from the next render on.
    void setCaptureNote(QString note);

    /// The picker behind "Keep a window private…"; none (the default): this desktop cannot
    /// pick windows, and the panel says that private windows apply on X11 only.
    void setWindowPicker(std::shared_ptr<WindowPicker> picker);
    const std::shared_ptr<WindowPicker>& windowPicker() const { return picker_; }

    /// Re-reads the model now (it is also done after every change the model reports).
    void render();

    WelcomeScreen* welcome() const { return welcome_; }
    CompactStrip* compactStrip() const { return compact_; }
    ExpandedPanel* expanded() const { return expanded_; }
    SettingsPopover* settingsPopover() const { return settings_; }
    bool settingsExpanded() const { return settingsExpanded_; }
    const std::optional<PanelLayout>& layoutReported() const { return layout_; }
    Announcer* announcer() const { return announcer_; }
    bool loginRunning() const { return loginTask_.has_value() && !loginTask_->done(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void connectActions();
    void signIn();
    void toggleSettings();
    void endSession();
    void reportLayout();
    void refitLauncher();
    void announceChanges(const AppModel& model);

    std::shared_ptr<AppModel> model_;
    boost::asio::any_io_executor main_;
    PanelCallbacks callbacks_;
    QSettings& store_;
    QString platformNotice_;
    QString captureNote_;
    ChangeNotifier::Subscription subscription_;

    QStackedLayout* stack_;
    WelcomeScreen* welcome_;
    CompactStrip* compact_;
    ExpandedPanel* expanded_;
    SettingsPopover* settings_;
    Announcer* announcer_;
    bool helperWasConnected_ = false;
    bool wasSharing_ = false;
    int controlWas_ = 0;  // AppModel::RemoteControl as last announced

    std::shared_ptr<WindowPicker> picker_;

    std::optional<TaskHandle> loginTask_;
    std::vector<TaskHandle> tasks_;
    bool settingsExpanded_ = false;
    bool restyling_ = false;
    std::optional<bool> welcomeReported_;
    std::optional<PanelLayout> layout_;
    std::optional<int> compactWidth_;
    QTimer* refit_;  // measures the launcher again once changes have settled
};

}  // namespace vantorel
