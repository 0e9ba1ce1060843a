// AppModel: the helper's pointer and ink (the pointer extension). Messages arrive as
// connection events while sharing; the scene goes to the overlay unless the setting
// "Show the helper's pointer" is off or the hot key hid it; fading strokes are redrawn by
// one timer task at the scene's next change.
#include "app/model/AppModel.h"

#include "app/overlay/PointerOverlay.h"
#include "core/models/ContinuousTimer.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantorel {

namespace asio = boost::asio;

std::string AppModel::helperPointerStatus() const {
    std::string text = helperDrawing()    ? "The helper is drawing on your screen."
                       : helperPointing() ? "The helper is pointing at your screen."
                                          : "";
    if (text.empty()) {
        return text;
    }
    if (!showHelperPointer()) {
        text += " Hidden in the settings.";
    } else if (helperPointerHidden()) {
        text += " Hidden: Ctrl+Alt+P shows it.";
    }
    return text;
}

void AppModel::setShowHelperPointer(bool show) {
    showHelperPointer_.set(show);
    drawPointer();
}

void AppModel::toggleHelperPointerHidden() {
    helperPointerHidden_.set(!helperPointerHidden());
    drawPointer();
}

void AppModel::receivePointer(const wire::PointerMessage& message) {
    // Only what arrives while the screen is shared is drawn (the server relays nothing else).
    if (!sharing()) {
        return;
    }
    pointerScene_.apply(message, ContinuousClock::now());
    drawPointer();
}

void AppModel::clearPointer() {
    pointerScene_.clear();
    drawPointer();
}

void AppModel::drawPointer() {
    const auto now = ContinuousClock::now();
    pointerScene_.prune(now);
    helperPointing_.set(pointerScene_.pointer().has_value());
    helperDrawing_.set(!pointerScene_.strokes().empty());
    if (pointerOverlay_) {
        const std::optional<std::uint32_t> display = capture_ ? capture_->selectedDisplayID() : std::nullopt;
        if (!showHelperPointer() || helperPointerHidden() || !display || pointerScene_.empty()) {
            pointerOverlay_->hide();
        } else {
            pointerOverlay_->show(*display, pointerScene_, now);
        }
    }
    const std::optional<ContinuousClock::time_point> next = pointerScene_.nextChange(now);
    if (pointerRedrawAt_ && next && *pointerRedrawAt_ <= *next) {
        return;  // the timer already wakes up in time
    }
    if (pointerRedraw_) {
        pointerRedraw_->cancel();
        pointerRedraw_.reset();
    }
    pointerRedrawAt_ = next;
    if (next) {
        pointerRedraw_ = TaskHandle::spawn(main_, redrawPointerAt(weak_from_this(), *next));
    }
}

asio::awaitable<void> AppModel::redrawPointerAt(Weak weak, ContinuousClock::time_point at) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    ContinuousTimer timer(executor);
    timer.expires_at(at);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (taskCancelled(state)) {
        co_return;
    }
    if (auto self = weak.lock()) {
        // This task is over: the next redraw gets a timer of its own.
        self->pointerRedraw_.reset();
        self->pointerRedrawAt_.reset();
        self->drawPointer();
    }
}

}  // namespace vantorel
