#include "app/ui/panel/FloatingPanel.h"

#include <QMoveEvent>
#include <QTimer>

#include "app/ui/x11/WindowHints.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSizeGrip>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace vantorel {

namespace {

int pixels(double value) {
    if (std::isinf(value)) return QWIDGETSIZE_MAX;
    return static_cast<int>(std::ceil(value));
}

xcb_connection_t* xcbConnection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

FloatingPanel::FloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle(QStringLiteral("Vantorel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    if (x11::compositorRunning(xcbConnection(), 0)) setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grip_ = new QSizeGrip(this);
    grip_->setFixedSize(14, 14);
    resize(pixels(PanelSizing::initialSize.width), pixels(PanelSizing::initialSize.height));
    apply(std::nullopt);
}

void FloatingPanel::setContent(QWidget* content) {
    static_cast<QVBoxLayout*>(layout())->addWidget(content);
    grip_->raise();
}

PanelFrame FloatingPanel::frame() const {
    const QRect g = geometry();
    return {static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()),
            static_cast<double>(g.height())};
}

void FloatingPanel::apply(std::optional<PanelFrame> target) {
    const PanelSize minimum = sizing_.minimum();
    const PanelSize maximum = sizing_.maximum();
    QSize size = target ? QSize(pixels(target->width), pixels(target->height)) : this->size();
    // Limits that would refuse the new size are widened first, then set exactly.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (target) setGeometry(pixels(target->x), pixels(target->y), size.width(), size.height());
    setMinimumSize(std::min(pixels(minimum.width), size.width()), std::min(pixels(minimum.height), size.height()));
    setMaximumSize(std::max(pixels(maximum.width), size.width()), std::max(pixels(maximum.height), size.height()));
    grip_->setVisible(sizing_.resizable());
    grip_->move(width() - grip_->width(), height() - grip_->height());
}

void FloatingPanel::setWelcome(bool welcome) { apply(sizing_.setWelcome(welcome, frame())); }

void FloatingPanel::fitLauncher(std::optional<double> height) { apply(sizing_.fitLauncher(height, frame())); }

void FloatingPanel::setCompact(bool compact) {
    const bool entering = compact && !sizing_.compact();
    apply(sizing_.setCompact(compact, frame()));
    if (entering) setAcceptsFocus(false);
}

void FloatingPanel::fitCompact(double width) {
    if (auto fitted = sizing_.fitCompact(width, frame())) apply(fitted);
}

void FloatingPanel::moveBy(int dx, int dy) {
    if (!isVisible() || sheetAttached_) return;
    const QScreen* screen = this->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect moved = frameGeometry().translated(dx, dy);
    const int x = std::max(area.left(), std::min(area.left() + area.width() - moved.width(), moved.left()));
    const int y = std::max(area.top(), std::min(area.top() + area.height() - moved.height(), moved.top()));
    move(x, y);
    // A shown window's move() asks the X server for the new place with the size its window last
    // heard of from the server, which on a busy machine can be an older one (the welcome's width
    // after the launcher's resize): then ask again with the panel's own size. The panel has no
    // frame, so its frame and its window have one geometry.
    if (QWindow* window = windowHandle(); window && window->size() != size())
        window->setGeometry(QRect(QPoint(x, y), size()));
}

void FloatingPanel::setAcceptsFocus(bool accepts) {
    if (accepts == acceptsFocus_) {
        if (accepts && windowHandle() && !isActiveWindow()) activateWindow();
        return;
    }
    acceptsFocus_ = accepts;
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
        if (accepts) window->requestActivate();
    }
}

void FloatingPanel::present() {
    if (!isVisible()) {
        winId();
        x11::applyPanelHints(xcbConnection(), static_cast<std::uint32_t>(winId()));
    }
    show();
    raise();
}

void FloatingPanel::closeEvent(QCloseEvent* event) {
    // The panel itself never closes: closing it means quitting, which may ask first.
    event->ignore();
    if (onCloseRequest) onCloseRequest();
}

void FloatingPanel::placeAt(QPoint corner) {
    // The window manager can place a newly mapped window itself after the place was asked for
    // (seen under load: the panel at 0,0); the place is asked again when it does, a few times.
    placing_ = corner;
    placeAttempts_ = 0;
    move(corner);
    if (QWindow* window = windowHandle()) window->setGeometry(QRect(corner, size()));
}

void FloatingPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (placing_) {
        if (pos() == *placing_ || ++placeAttempts_ > 3) {
            placing_.reset();
        } else {
            const QPoint corner = *placing_;
            QTimer::singleShot(0, this, [this, corner] {
                if (!placing_ || pos() == corner) return;
                move(corner);
                if (QWindow* window = windowHandle()) window->setGeometry(QRect(corner, size()));
            });
            return;  // not the person's move: not remembered
        }
    }
    if (isVisible() && onMoved) onMoved(pos());
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    grip_->move(width() - grip_->width(), height() - grip_->height());
    grip_->raise();
}

}  // namespace vantorel
