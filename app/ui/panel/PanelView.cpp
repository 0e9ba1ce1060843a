/*
 * Connects the model with the panel's three pages: the welcome screen, the compact strip and the
 * expanded panel. Each model change runs render(), which picks the page, fills it from the model
 * and reports the wanted mode or size to the window through the callbacks; clicks and typing go
 * the other way, into model calls or coroutines spawned on the main executor. The last value
 * reported is remembered for each kind of report, so the window hears only of changes. Launcher
 * height is the exception in timing: it is also measured again after layout or width changes, once
 * these have been quiet for a moment.
 */
#include "app/ui/panel/PanelView.h"

#include "app/model/AppModel.h"
#include "app/ui/panel/Announcer.h"
#include "app/ui/panel/CountdownLabel.h"
#include "app/ui/panel/AudioSwitch.h"
#include "app/ui/panel/CompactStrip.h"
#include "app/ui/panel/ControlBar.h"
#include "app/ui/panel/ExpandedPanel.h"
#include "app/ui/panel/ModelTexts.h"
#include "app/ui/panel/PanelStyle.h"
#include "app/ui/panel/PrivateWindowsSection.h"
#include "app/ui/panel/WindowPicker.h"
#include "app/ui/panel/SessionControls.h"
#include "app/ui/panel/SettingsPopover.h"
#include "app/ui/panel/WelcomeScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// A free coroutine with the shared pointer by value: the coroutine's frame owns a reference, so
// the model stays alive while the task runs, even if the view is gone.
asio::awaitable<void> loadAccount(std::shared_ptr<AppModel> model, bool usingBrowser) {
    co_await model->loadAccount(usingBrowser);
}

// A token removal still pending is finished first, and then no account is loaded in this run.
asio::awaitable<void> retryAccount(std::shared_ptr<AppModel> model) {
    if (model->pendingTokenRemoval()) {
        model->clearAccount(false);
        co_return;
    }
    co_await model->loadAccount(false);
}

asio::awaitable<void> endSession(std::shared_ptr<AppModel> model) { co_await model->end(); }

// Re-measures a page whenever its layout changes size on its own (the countdown ticking).
class LayoutWatcher : public QObject {
public:
    LayoutWatcher(QObject* parent, std::function<void()> changed) : QObject(parent), changed_(std::move(changed)) {}

protected:
    // Runs before the watched widget handles the request itself and does not consume it, so the
    // layout still does its work.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) changed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> changed_;
};

}  // namespace

PanelView::PanelView(std::shared_ptr<AppModel> model, asio::any_io_executor mainExecutor, PanelCallbacks callbacks,
                     QSettings& settings, QString platformNotice, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      main_(std::move(mainExecutor)),
      callbacks_(std::move(callbacks)),
      store_(settings),
      platformNotice_(std::move(platformNotice)) {
    style::trackFocusOrigin();
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    welcome_ = new WelcomeScreen(this);
    compact_ = new CompactStrip(this);
    expanded_ = new ExpandedPanel(this);
    stack_->addWidget(welcome_);
    stack_->addWidget(compact_);
    stack_->addWidget(expanded_);
    announcer_ = new Announcer(this);
    // A local that the compact strip's handler below copies, so both countdowns speak the same
    // sentence.
    const auto warned = [this](const QString& time) { announcer_->announce(QCoreApplication::translate("vantorel::PanelView", "%1 left in this session").arg(time)); };
    expanded_->controls()->countdown()->onWarned(warned);
    compact_->countdown()->onWarned([this, warned](const QString& time) {
        if (stack_->currentWidget() == compact_) warned(time);
    });
    settings_ = new SettingsPopover(
        this, [this](double opacity) { setBackgroundOpacity(opacity); }, [this] { settingsExpanded_ = false; });
    compact_->installEventFilter(new LayoutWatcher(this, [this] {
        if (stack_->currentWidget() == compact_) render();
    }));
    // Starting a running timer begins its interval again, so the measurement happens 100 ms after
    // the last request in a burst. The page and layout are checked again on timeout because either
    // may have changed meanwhile.
    refit_ = new QTimer(this);
    refit_->setSingleShot(true);
    refit_->setInterval(100);
    connect(refit_, &QTimer::timeout, this, [this] {
        if (stack_->currentWidget() == expanded_ && layout_ && std::holds_alternative<LauncherLayout>(*layout_))
            reportLayout();
    });
    expanded_->installEventFilter(new LayoutWatcher(this, [this] { refitLauncher(); }));
    setStyleSheet(style::panelStyleSheet(palette()));
    // The stored setting decides from the start; every change is stored at once.
    model_->setShowHelperPointer(store_.value(showHelperPointerKey, true).toBool());
    settings_->onShowHelperPointerChanged([this](bool show) {
        store_.setValue(showHelperPointerKey, show);
        model_->setShowHelperPointer(show);
    });
    // The first render comes last, when the pages, timer, popover and handlers it relies on exist.
    connectActions();
    setWindowPicker(nullptr);
    subscription_ = model_->observe([this](const ModelChanges&) { render(); });
    render();
}

// Replaces the picker, or takes picking away when given null. The old picker is cancelled and
// loses its handler first: it is shared, may live on elsewhere, and its handler points to this
// view. Removing a listed window keeps working without a picker, since onRemove is set before the
// null check.
void PanelView::setWindowPicker(std::shared_ptr<WindowPicker> picker) {
    if (picker_) {
        picker_->cancel();
        picker_->gone = nullptr;
    }
    picker_ = std::move(picker);
    PrivateWindowsSection* section = expanded_->privateWindows();
    section->setAvailable(picker_ != nullptr);
    section->onRemove = [this](std::uint32_t window) { model_->removePrivateWindow(window); };
    if (!picker_) {
        section->onPick = nullptr;
        return;
    }
    // A private window that closes leaves the list (its id could be given to another window).
    picker_->gone = [this](std::uint32_t window) { model_->removePrivateWindow(window); };
    section->onPick = [this, section] {
        // One pick at a time; a second click while picking changes neither the hint nor the
        // running pick.
        if (!picker_ || picker_->picking()) return;
        section->setHint(PrivateWindowsSection::Hint::picking);
        announcer_->announce(PrivateWindowsSection::hintText(PrivateWindowsSection::Hint::picking));
        picker_->pick([this, section](WindowPicker::Outcome outcome, WindowPicker::Picked picked) {
            switch (outcome) {
            // Only this outcome touches the model. The window is watched as well as listed, so
            // that its closing can reach the gone handler above; the other outcomes only change
            // the hint.
            case WindowPicker::Outcome::picked:
                section->setHint(PrivateWindowsSection::Hint::none);
                picker_->watch(picked.window);
                model_->keepWindowPrivate({picked.window, picked.title});
                break;
            case WindowPicker::Outcome::cancelled:
                section->setHint(PrivateWindowsSection::Hint::cancelled);
                break;
            case WindowPicker::Outcome::own:
                section->setHint(PrivateWindowsSection::Hint::own);
                break;
            case WindowPicker::Outcome::failed:
                section->setHint(PrivateWindowsSection::Hint::failed);
                break;
            }
        });
    };
}

// The picker and the model are shared and may outlive the view, so the callbacks that hold `this`
// are detached before the members go. The spawned tasks hold the model rather than the view and
// are cancelled as well.
PanelView::~PanelView() {
    if (picker_) {
        picker_->cancel();
        picker_->gone = nullptr;
    }
    subscription_.cancel();
    if (loginTask_) loginTask_->cancel();
    for (const TaskHandle& task : tasks_) task.cancel();
}

double PanelView::backgroundOpacity() const {
    bool ok = false;
    const double stored = store_.value(opacityKey, defaultOpacity).toDouble(&ok);
    // The limits apply on reading, whatever was stored: 0.2 reads as 0.5, and a value that is not
    // a number reads as the default.
    return std::clamp(ok ? stored : defaultOpacity, 0.5, 1.0);
}

void PanelView::setBackgroundOpacity(double opacity) {
    store_.setValue(opacityKey, opacity);
    update();
}

void PanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor background = palette().color(QPalette::Window);
    background.setAlphaF(static_cast<float>(backgroundOpacity()));
    // Source mode writes the colour with its alpha in place of what was there. The default mode
    // would blend it over the old pixels instead of setting the opacity asked for.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), background);
}

void PanelView::connectActions() {
    connect(welcome_->closeButton(), &QToolButton::clicked, this, [this] { callbacks_.close(); });
    connect(welcome_->signInButton(), &QPushButton::clicked, this, [this] { signIn(); });
    connect(welcome_->cancelButton(), &QPushButton::clicked, this, [this] {
        // Reaches only the browser sign-in, which is why that task is kept apart from the others.
        if (loginTask_) loginTask_->cancel();
    });
    connect(compact_->expandButton(), &QToolButton::clicked, this, [this] { callbacks_.toggleCompact(); });
    connect(compact_->stopControlButton(), &QPushButton::clicked, this, [this] { model_->stopControl(); });
    ControlBar* control = expanded_->controlBar();
    connect(control->denyButton(), &QPushButton::clicked, this, [this] { model_->denyControl(); });
    connect(control->allowButton(), &QPushButton::clicked, this, [this] { model_->allowControl(); });
    connect(control->stopButton(), &QPushButton::clicked, this, [this] { model_->stopControl(); });

    connect(expanded_->settingsButton(), &QToolButton::clicked, this, [this] { toggleSettings(); });
    connect(expanded_->compactButton(), &QToolButton::clicked, this, [this] { callbacks_.toggleCompact(); });
    connect(expanded_->quitButton(), &QToolButton::clicked, this, [this] { callbacks_.close(); });
    // The button has two jobs. During a session it ends one that has no invite yet and does
    // nothing once there is an invite; without a session it clears the account, unless the account
    // is being checked.
    connect(expanded_->accountButton(), &QPushButton::clicked, this, [this] {
        if (model_->active()) {
            if (!model_->invite()) endSession();
        } else if (!model_->checkingAccount()) {
            model_->clearAccount(false);
        }
    });

    SessionControls* controls = expanded_->controls();
    connect(controls->audioSwitch(), &AudioSwitch::clicked, this, [this, controls](bool on) {
        if (on && model_->shareAudio() && controls->audioFailed()) {
            // The switch read off after sound failed: on again restarts it.
            model_->setShareAudio(false);
            // The model's flag is still true here, so it goes through false first; setting true
            // alone would leave the value as it was.
            model_->setShareAudio(true);
            return;
        }
        model_->setShareAudio(on);
    });
    connect(controls->startButton(), &QPushButton::clicked, this, [this] { model_->create(); });
    connect(controls->copyButton(), &QPushButton::clicked, this, [this] { model_->copyInvite(); });
    connect(controls->endButton(), &QPushButton::clicked, this, [this] { endSession(); });
    connect(controls->settingsButton(), &QPushButton::clicked, this, [this] { model_->openScreenRecordingSettings(); });

    // textEdited fires for the person's edits only, not for setText(), so text written into the
    // field by code does not come back as a draft.
    connect(expanded_->composer(), &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setDraft(text.toStdString()); });
    connect(expanded_->composer(), &QLineEdit::returnPressed, this, [this] { model_->send(); });
    connect(expanded_->sendButton(), &QPushButton::clicked, this, [this] { model_->send(); });
}

// One button, three cases in order: a sign-in already under way opens the browser again, an
// account that needs a retry gets one without the browser, and otherwise a browser sign-in starts
// unless one is still running. Finished tasks are dropped here and in endSession(), which keeps
// the list from growing.
void PanelView::signIn() {
    if (model_->signingIn()) {
        model_->reopenBrowser();
        return;
    }
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.done(); });
    if (model_->retryAccount()) {
        tasks_.push_back(TaskHandle::spawn(main_, retryAccount(model_)));
        return;
    }
    if (loginRunning()) return;
    loginTask_ = TaskHandle::spawn(main_, loadAccount(model_, true));
}

void PanelView::endSession() {
    // Noted before the task is spawned, so the expanded panel already knows that the host is
    // ending the session when the model starts to change.
    expanded_->noteHostEnding();
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.done(); });
    // The qualified name is needed: inside this method, plain endSession would find the member
    // function and hide the coroutine.
    tasks_.push_back(TaskHandle::spawn(main_, vantorel::endSession(model_)));
}

// The flag decides between opening and closing, and the popover's own closing resets it through
// the callback given in the constructor. Opacity and shortcuts are brought up to date before the
// popover shows.
void PanelView::toggleSettings() {
    if (settingsExpanded_) {
        settings_->hide();
        settingsExpanded_ = false;
        return;
    }
    settingsExpanded_ = true;
    settings_->setOpacity(backgroundOpacity());
    settings_->setShortcuts(model_->shortcutModifiers());
    settings_->showBelow(expanded_->settingsButton());
}

void PanelView::render() {
    const AppModel& model = *model_;
    const bool welcome = model.showsWelcome();
    if (welcomeReported_ != welcome) {
        // Recorded before the callback, so a render that the callback causes finds the value
        // already reported and does not report it again. The compact width and the layout below
        // follow the same order.
        welcomeReported_ = welcome;
        if (welcome && settingsExpanded_) {
            settings_->hide();
            settingsExpanded_ = false;
        }
        callbacks_.setWelcome(welcome);
        if (welcome) welcome_->signInButton()->setFocus();
    }
    settings_->setShortcuts(model.shortcutModifiers());
    settings_->setShowHelperPointer(model.showHelperPointer());
    announceChanges(model);

    // Toggling is put off to the event loop, so the mode does not change in the middle of this
    // render. By then the request may have been answered or the panel expanded, hence the second
    // check; without it the toggle could compact the panel again.
    if (model.control() == AppModel::RemoteControl::asked && model.compact() && !welcome) {
        // The prompt needs the expanded panel; the window still takes no focus.
        QTimer::singleShot(0, this, [this] {
            if (model_->control() == AppModel::RemoteControl::asked && model_->compact()) callbacks_.toggleCompact();
        });
    }
    QWidget* page = welcome           ? static_cast<QWidget*>(welcome_)
                    : model.compact() ? static_cast<QWidget*>(compact_)
                                      : expanded_;
    if (stack_->currentWidget() != page) stack_->setCurrentWidget(page);

    if (page == welcome_) welcome_->render(model);
    if (page == compact_) {
        compact_->render(model);
        // Measured after the strip has been filled, since its texts decide the width.
        const int width = compact_->sizeHint().width();
        if (compactWidth_ != width) {
            compactWidth_ = width;
            callbacks_.fitCompact(width);
        }
    } else {
        // Forgotten when the strip is left, so the next visit reports its width even if it is the
        // same: 180 before and 180 after still sends 180. The layout is reset for the same reason
        // when the expanded page is left.
        compactWidth_.reset();
    }
    if (page == expanded_) {
        expanded_->render(model, platformNotice_, captureNote_);
        reportLayout();
    } else {
        layout_.reset();
    }
}

void PanelView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The desktop switched between light and dark: the style sheet follows its palette.
    if (event->type() == QEvent::PaletteChange && !restyling_) {
        // Setting a style sheet can itself cause a palette change; the flag stops that nested
        // event from styling again without end.
        restyling_ = true;
        setStyleSheet(style::panelStyleSheet(palette()));
        restyling_ = false;
    }
}

// Compares the model with what was last seen and speaks only the differences. The new state is
// stored before anything is announced.
void PanelView::announceChanges(const AppModel& model) {
    // An unknown state counts as not connected, the same as false.
    const bool helper = model.helperConnected() == std::optional<bool>(true);
    if (helper != helperWasConnected_) {
        helperWasConnected_ = helper;
        // Leaving is said only while the session goes on; its end is said by its own line.
        if (helper)
            announcer_->announce(QCoreApplication::translate("vantorel::PanelView", "Helper joined"));
        else if (model.active() && !model.ending())
            announcer_->announce(QCoreApplication::translate("vantorel::PanelView", "Helper left"));
    }
    const int control = static_cast<int>(model.control());
    if (control != controlWas_) {
        const auto previous = static_cast<AppModel::RemoteControl>(controlWas_);
        controlWas_ = control;
        switch (model.control()) {
        case AppModel::RemoteControl::asked:
            announcer_->announce(modelText(AppModel::controlPromptText) + QLatin1Char(' ') +
                                 modelText(AppModel::controlAdviceText));
            break;
        case AppModel::RemoteControl::allowed:
            announcer_->announce(ControlBar::indicatorText(model));
            break;
        case AppModel::RemoteControl::off:
            // A request that is denied or withdrawn goes from asked to off and stays silent,
            // because control had not begun.
            if (previous == AppModel::RemoteControl::allowed)
                announcer_->announce(QCoreApplication::translate("vantorel::PanelView", "Remote control ended"));
            break;
        }
    }
    if (model.sharing() != wasSharing_) {
        wasSharing_ = model.sharing();
        // Only the stop is spoken; a start just updates the remembered state.
        if (!wasSharing_) announcer_->announce(QCoreApplication::translate("vantorel::PanelView", "Screen sharing stopped"));
    }
}

void PanelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Leaving the welcome, or the person dragging an edge, gives the wrapped lines another width.
    if (event->oldSize().width() != event->size().width()) refitLauncher();
}

void PanelView::refitLauncher() {
    // Only the launcher is fitted to its content, so the other layouts need no measurement.
    if (!layout_ || !std::holds_alternative<LauncherLayout>(*layout_)) return;
    // The launcher's height is measured again once the layout work and the window system's
    // answers have settled: a layout measured while a change is still being laid out (a new
    // width, a label's new text) can ask for the height of lines wrapped at a stale width, and
    // the window system's answer to an earlier size can arrive after a newer size was asked for
    // (seen under load: the welcome's 400 px width came back after the launcher's 460 px, and
    // fitting at that moment asked for 400 px again).
    refit_->start();
}

// Only stores the note; it appears with the next render of the expanded page.
void PanelView::setCaptureNote(QString note) { captureNote_ = std::move(note); }

// An invite means a session, an active model without one means it is being set up, and otherwise
// the launcher is measured at the present width.
void PanelView::reportLayout() {
    const AppModel& model = *model_;
    PanelLayout layout = model.invite() ? PanelLayout(SessionLayout{})
                         : model.active()
                             ? PanelLayout(StartingLayout{})
                             : PanelLayout(LauncherLayout{static_cast<double>(expanded_->fittedHeight(width()))});
    // For the launcher the comparison includes the height, so a height going from 300 to 320 is
    // reported and a repeated 300 is not. The starting layout is remembered but sends nothing, so
    // the window keeps its size until the session layout asks for session sizing with an empty
    // height.
    if (layout_ == layout) return;
    layout_ = layout;
    if (const auto* launcher = std::get_if<LauncherLayout>(&layout))
        callbacks_.fitLauncher(launcher->height);
    else if (std::holds_alternative<SessionLayout>(layout))
        callbacks_.fitLauncher(std::nullopt);
}

}  // namespace vantorel
