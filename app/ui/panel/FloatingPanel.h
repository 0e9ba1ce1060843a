// FloatingPanel: the host app's one window. A frameless tool window that stays above other
// windows, shows on every desktop, stays out of taskbars and pagers, and does not take the
// keyboard focus when shown or clicked, until a control that needs typing (the chat composer,
// the sign-in button on the welcome screen) asks for it. Its size follows PanelSizing; the
// user resizes it with the grip at its lower right while the mode allows. Its windows carry
// this process's id, which is how the screen capture leaves them out of the picture.
//
// Thread affinity: the GUI thread.
#pragma once

#include "app/ui/panel/PanelSizing.h"

#include <QPoint>
#include <QWidget>

#include <functional>

class QSizeGrip;

namespace vantorel {

class FloatingPanel : public QWidget {
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    /// The content that fills the panel.
    void setContent(QWidget* content);

    void setWelcome(bool welcome);
    void fitLauncher(std::optional<double> height);
    void setCompact(bool compact);
    void fitCompact(double width);
    /// Moves the panel by (dx, dy), kept inside the work area of its screen; nothing while it
    /// is hidden or a dialog is attached to it.
    void moveBy(int dx, int dy);

    /// A dialog (the quit confirmation) is attached: the panel does not move.
    void setSheetAttached(bool attached) { sheetAttached_ = attached; }
    bool sheetAttached() const { return sheetAttached_; }

    /// Lets the window take the keyboard focus (and takes it) or gives it back.
    void setAcceptsFocus(bool accepts);
    bool acceptsFocus() const { return acceptsFocus_; }

    /// Shows the panel above other windows without activating it; the window-manager hints
    /// are applied first.
    void present();

    const PanelSizing& sizing() const { return sizing_; }
    QSizeGrip* grip() const { return grip_; }

    /// Called when the person asks the window to close (the window manager's close).
    std::function<void()> onCloseRequest;
    /// Called with the new top-left corner whenever the shown panel moved.
    std::function<void(QPoint)> onMoved;
    /// Puts the shown panel's top-left corner at `corner`, with the size the panel has.
    void placeAt(QPoint corner);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    PanelFrame frame() const;
    void apply(std::optional<PanelFrame> frame);

    PanelSizing sizing_;
    QSizeGrip* grip_;
    bool sheetAttached_ = false;
    bool acceptsFocus_ = false;
    std::optional<QPoint> placing_;  // a place asked at launch, until the window is there
    int placeAttempts_ = 0;
};

}  // namespace vantorel
