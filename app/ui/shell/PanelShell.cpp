/*
 * Joins model, view and floating window, and decides when the application may end. Size and mode
 * reports come up from the view through callbacks and are passed to the panel, with the model's
 * compact flag kept in step. The two ways to quit, requestQuit() and endAndQuit(), both lead to
 * finish(), directly without a session or through the endThenQuit() coroutine with one. The flags
 * quitting_ and terminated_ keep repeated requests from asking or terminating twice. launch() is
 * to be called once after construction, since it places and shows the window.
 */
#include "app/ui/shell/PanelShell.h"

#include "app/model/AppModel.h"
#include "app/ui/conversation/ConversationView.h"
#include "app/ui/panel/ExpandedPanel.h"
#include "app/ui/panel/FloatingPanel.h"
#include "app/ui/panel/PanelView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// The panel does not take the keyboard focus when clicked; a click into a control that is typed
// into (or selected from) asks for it.
class FocusOnClick : public QObject {
public:
    FocusOnClick(QObject* parent, FloatingPanel& panel) : QObject(parent), panel_(panel) {}

protected:
    // The event is only observed: the base class returns false, so the click still reaches the
    // control after the panel has been allowed to take focus.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) panel_.setAcceptsFocus(true);
        return QObject::eventFilter(watched, event);
    }

private:
    FloatingPanel& panel_;
};

}  // namespace

PanelShell::PanelShell(std::shared_ptr<AppModel> model, asio::any_io_executor mainExecutor, Options options)
    : model_(std::move(model)), main_(std::move(mainExecutor)), options_(std::move(options)) {
    // exit(), not quit(): quit() first asks every window to close, and the panel refuses (closing
    // it means quitting, which is what is happening).
    if (!options_.terminate) options_.terminate = [] { QCoreApplication::exit(0); };
    panel_ = std::make_unique<FloatingPanel>();
    panel_->onCloseRequest = [this] { requestQuit(); };

    PanelCallbacks callbacks;
    callbacks.close = [this] { requestQuit(); };
    callbacks.toggleCompact = [this] { toggleCompact(); };
    // A height reported while the welcome screen is up is dropped, as it would pull the panel out
    // of its welcome size. Otherwise the welcome mode is left before the launcher height is
    // applied.
    callbacks.fitLauncher = [this](std::optional<double> height) {
        if (model_->showsWelcome()) return;
        panel_->setWelcome(false);
        panel_->fitLauncher(height);
    };
    callbacks.fitCompact = [this](double width) { panel_->fitCompact(width); };
    callbacks.setWelcome = [this](bool welcome) { setWelcome(welcome); };
    view_ = new PanelView(model_, main_, std::move(callbacks), *options_.settings, options_.platformNotice);
    view_->setCaptureNote(options_.captureNote);
    panel_->setContent(view_);
    auto* focus = new FocusOnClick(view_, *panel_);
    view_->expanded()->composer()->installEventFilter(focus);
    // The search is recursive and covers the widgets that exist at this moment.
    for (QWidget* child : view_->expanded()->conversation()->findChildren<QWidget*>()) child->installEventFilter(focus);
}

// The tasks are cancelled first because endThenQuit() carries a plain pointer to this shell. The
// hot keys are removed here only if finish() has not done so already.
PanelShell::~PanelShell() {
    for (const TaskHandle& task : tasks_) task.cancel();
    if (confirmation_) delete confirmation_.data();
    if (hotKeysInstalled_ && options_.removeHotKeys) options_.removeHotKeys();
}

void PanelShell::launch() {
    // Comes before the placement below, which uses the panel's width and height and so needs the
    // welcome size.
    panel_->setWelcome(true);
    // Where the panel was last, when a screen still shows that corner with room for the panel;
    // else centred on the primary screen.
    std::optional<QPoint> place;
    const QVariant stored = options_.settings ? options_.settings->value(positionKey) : QVariant();
    if (stored.canConvert<QPoint>() && stored.isValid()) {
        const QPoint corner = stored.toPoint();
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect area = screen->availableGeometry();
            // Both ends of the panel's top 32 pixel rows must lie on the same screen. For a panel
            // 400 wide on a screen spanning x 0 to 1919, a corner at x 1520 passes (1520 + 399 =
            // 1919) and 1521 does not. The lower part of the panel may hang over the edge.
            if (area.contains(corner) && area.contains(corner + QPoint(panel_->width() - 1, 31))) place = corner;
        }
    }
    if (!place) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            place = area.center() - QPoint(panel_->width() / 2, panel_->height() / 2);
        }
    }
    if (place) panel_->move(*place);
    if (options_.settings) {
        panel_->onMoved = [settings = options_.settings](QPoint corner) { settings->setValue(positionKey, corner); };
    }
    // The coroutine gets the shared model and not the shell, so it keeps alive what it works on.
    tasks_.push_back(TaskHandle::spawn(main_, refresh(model_)));
    if (options_.installHotKeys) {
        options_.installHotKeys(*this);
        hotKeysInstalled_ = true;
    }
    // Until this is set, setWelcome() changes the mode without showing the window, so a report
    // from the view cannot bring up a panel that has no place yet.
    launched_ = true;
    panel_->present();
    // Asked again once the window exists: the place asked before it was mapped can be lost to
    // the window manager's first placement under load (the panel then opened at 0,0).
    if (place) panel_->placeAt(*place);
    if (model_->showsWelcome()) panel_->setAcceptsFocus(true);
}

// A token removal left pending is carried out instead of loading the account.
asio::awaitable<void> PanelShell::refresh(std::shared_ptr<AppModel> model) {
    if (model->pendingTokenRemoval()) {
        model->clearAccount(false);
        co_return;
    }
    co_await model->loadAccount(false);
}

void PanelShell::toggleCompact() {
    if (model_->showsWelcome()) return;
    const bool compact = !model_->compact();
    model_->setCompact(compact);
    panel_->setCompact(compact);
}

// Entering the welcome screen also unfolds the compact strip in the model. The hook comes last and
// runs in both directions, so it finds panel and model already changed.
void PanelShell::setWelcome(bool welcome) {
    panel_->setWelcome(welcome);
    if (welcome) {
        model_->setCompact(false);
        if (launched_) {
            panel_->setAcceptsFocus(true);
            panel_->present();
        }
    }
    if (options_.welcomeChanged) options_.welcomeChanged();
}

void PanelShell::showPanel() { panel_->present(); }

// Ends at once without a session, and drops the request while the session is already ending.
// Otherwise quitting_ is set before the box opens, so a second close request does not open another
// one.
void PanelShell::requestQuit() {
    if (quitting_ || terminated_) return;  // the confirmation shown answers for both
    if (!model_->active()) {
        finish();
        return;
    }
    if (model_->ending()) return;
    quitting_ = true;
    auto* box = new QMessageBox(panel_.get());
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setIcon(QMessageBox::Warning);
    box->setText(QCoreApplication::translate("vantorel::PanelShell", "End session and quit?"));
    box->setInformativeText(QCoreApplication::translate("vantorel::PanelShell", "Screen sharing will stop and the invite will close."));
    QPushButton* cancel = box->addButton(QCoreApplication::translate("vantorel::PanelShell", "Cancel"), QMessageBox::RejectRole);
    QPushButton* endAndQuit = box->addButton(QCoreApplication::translate("vantorel::PanelShell", "End session and quit"), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    confirmation_ = box;
    panel_->setSheetAttached(true);
    // The panel is the connection's context object, which lets endAndQuit() cut this handler off
    // by naming it. Anything but the destructive button, Escape included, counts as a refusal and
    // makes quitting possible again. After a confirmation quitting_ stays true while the session
    // ends.
    QObject::connect(box, &QMessageBox::finished, panel_.get(), [this, box, endAndQuit] {
        panel_->setSheetAttached(false);
        if (box->clickedButton() != endAndQuit) {
            quitting_ = false;
            return;
        }
        // Handles of completed tasks are dropped before adding one, so the list does not grow with
        // use.
        std::erase_if(tasks_, [](const TaskHandle& task) { return task.done(); });
        tasks_.push_back(TaskHandle::spawn(main_, endThenQuit(model_, this)));
    });
    panel_->present();
    box->open();
}

void PanelShell::endAndQuit() {
    if (terminated_) return;
    if (confirmation_) {
        QMessageBox* box = confirmation_.data();
        confirmation_ = nullptr;
        // Must precede close(): closing emits finished, and the handler would take it for a
        // refusal and reset quitting_. With the handler cut off, the sheet state has to be cleared
        // by hand below.
        box->disconnect(panel_.get());
        box->close();
        panel_->setSheetAttached(false);
    }
    quitting_ = true;
    if (!model_->active()) {
        finish();
        return;
    }
    std::erase_if(tasks_, [](const TaskHandle& task) { return task.done(); });
    // An earlier confirmed quit may still be waiting in its own task; whichever reaches finish()
    // second is stopped there by terminated_.
    tasks_.push_back(TaskHandle::spawn(main_, endThenQuit(model_, this)));
}

asio::awaitable<void> PanelShell::endThenQuit(std::shared_ptr<AppModel> model, PanelShell* shell) {
    co_await model->end();
    shell->finish();
}

// Runs its steps once. The flag is set before the hooks, so a call back into the shell from them
// cannot terminate again, and the keys are released before the application is told to end.
void PanelShell::finish() {
    if (terminated_) return;
    terminated_ = true;
    if (hotKeysInstalled_ && options_.removeHotKeys) options_.removeHotKeys();
    hotKeysInstalled_ = false;
    options_.terminate();
}

}  // namespace vantorel
namespace vantorel {
// Null when no box is open, since the QPointer clears itself when the box is deleted.
QMessageBox* PanelShell::quitConfirmation() const { return confirmation_.data(); }
}  // namespace vantorel
