// AppModel: remote control. The helper's request shows the prompt while the screen is shared;
// the person's Allow grants it (the connection's next "state" says so), Deny refuses it. The
// helper's input reaches the injector only while the grant holds, on the shared display; every
// way control ends lets go of what the injector holds down.
#include "app/model/AppModel.h"

#include "app/control/InputInjector.h"
#include "core/connection/HostConnection.h"

#include <boost/asio/this_coro.hpp>

namespace vantorel {

namespace asio = boost::asio;

void AppModel::receiveControl(const HostEvent::Control& event, const HostPtr& host) {
    if (!inputInjector_) {
        return;
    }
    if (std::holds_alternative<wire::ControlRequest>(event.message)) {
        if (control() != RemoteControl::off) {
            return;  // asked already, or allowed (the server relays no request then)
        }
        if (!sharing()) {
            spawnLoose(sendControl(weak_from_this(), host, false));  // nothing shared: no
            return;
        }
        control_.set(RemoteControl::asked);
    } else if (const auto* input = std::get_if<wire::RemoteInput>(&event.message)) {
        const std::optional<std::uint32_t> display = capture_ ? capture_->selectedDisplayID() : std::nullopt;
        if (control() != RemoteControl::allowed || !sharing() || !display) {
            return;
        }
        for (const wire::InputEvent& e : input->events) {
            inputInjector_->inject(*display, e);
        }
    } else if (std::holds_alternative<wire::ControlEnd>(event.message)) {
        endControl(true);
    }
}

void AppModel::allowControl() {
    const HostPtr host = session_ ? session_->connection : nullptr;
    if (control() != RemoteControl::asked || !sharing() || !host || ending()) {
        return;
    }
    control_.set(RemoteControl::allowed);
    spawnLoose(sendControl(weak_from_this(), host, true));
}

void AppModel::denyControl() {
    if (control() != RemoteControl::asked) {
        return;
    }
    control_.set(RemoteControl::off);
    if (const HostPtr host = session_ ? session_->connection : nullptr) {
        spawnLoose(sendControl(weak_from_this(), host, false));
    }
}

void AppModel::stopControl() {
    if (control() != RemoteControl::allowed) {
        return;
    }
    endControl(true);
}

void AppModel::endControl(bool tell) {
    const RemoteControl was = control();
    if (was == RemoteControl::off) {
        return;
    }
    control_.set(RemoteControl::off);
    if (inputInjector_ && was == RemoteControl::allowed) {
        inputInjector_->releaseAll();
    }
    const HostPtr host = session_ ? session_->connection : nullptr;
    if (tell && host && connected()) {
        spawnLoose(sendControl(weak_from_this(), host, false));
    }
}

asio::awaitable<void> AppModel::sendControl(Weak weak, HostPtr host, bool granted) {
    co_await asio::this_coro::throw_if_cancelled(false);
    bool failed = false;
    try {
        co_await host->setControl(granted);
    } catch (...) {
        failed = true;
    }
    auto self = weak.lock();
    if (failed && granted && self && self->connection() == host) {
        // The grant could not be said (the connection dropped or sharing stopped meanwhile).
        self->endControl(false);
    }
}

}  // namespace vantorel
