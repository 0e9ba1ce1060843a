/*
 * Runs an AppModel as the host side of a browser test, steered by lines on an input descriptor and
 * reporting each event as one JSON line on a stream. run() wraps session(), which stores the token
 * from the first line, loads the account, starts a session and then feeds each further line to
 * command(). Model changes arrive through the observer in render(), which compares the model with
 * the shown values and prints what differs. Callbacks cannot throw into the coroutine, so they
 * record a failure with fail(), which cancels the pending read and so wakes session() to throw it.
 */
#include "tests/server/browser/ModelTestHost.h"

#include "tests/server/browser/CommandLines.h"

#include "core/models/ErrorText.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vantorel {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Wall clock in milliseconds since 1970: the one clock the test compares with the browser's.
std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// input_ is built from main_, so main_ must stay declared before it in the class. With an empty
// stopKeyDisplay no X connection is made and the stop key members stay unset.
ModelTestHost::ModelTestHost(asio::any_io_executor mainExecutor, HostRuntime& runtime,
                             AppModelServices::WriteToken writeToken, int input, std::ostream& out,
                             const std::string& stopKeyDisplay)
    : main_(std::move(mainExecutor)),
      runtime_(runtime),
      model_(runtime.model()),
      writeToken_(std::move(writeToken)),
      out_(out),
      input_(main_, input) {
    if (!stopKeyDisplay.empty()) {
        grabStopKey(stopKeyDisplay);
    }
}

ModelTestHost::~ModelTestHost() {
    if (stopKeyEvents_) {
        stopKeyEvents_->release();  // the connection closes its own socket
    }
    if (stopKeyConnection_) {
        xcb_disconnect(stopKeyConnection_);
    }
}

void ModelTestHost::grabStopKey(const std::string& display) {
    stopKeyConnection_ = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error state has to be
    // asked for; a null check would not notice.
    if (xcb_connection_has_error(stopKeyConnection_)) {
        throw std::runtime_error("cannot open the X display " + display + " for the stop key");
    }
    const xcb_setup_t* setup = xcb_get_setup(stopKeyConnection_);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    // The key codes that give 'x' (keysym 0x78) in the current mapping.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    // Key codes 8 to 255, for instance, give a count of 248, which still fits the request's
    // one-byte field. The reply is allocated with malloc, hence std::free as its deleter.
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
        xcb_get_keyboard_mapping_reply(
            stopKeyConnection_, xcb_get_keyboard_mapping(stopKeyConnection_, setup->min_keycode, count), nullptr),
        &std::free);
    if (!mapping) {
        throw std::runtime_error("cannot read the keyboard mapping of " + display);
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    bool grabbed = false;
    for (int code = 0; code < count; ++code) {
        // The table is flat, with perCode symbols for each key code, and the first of them is the
        // one without modifiers. With a lowest key code of 8, a match at index 45 means key code
        // 53.
        if (perCode == 0 || keysyms[code * perCode] != 0x78) {
            continue;
        }
        const auto keycode = static_cast<xcb_keycode_t>(setup->min_keycode + code);
        // A grab matches the exact modifier state, so a lock that is on would hide the key from a
        // plain Ctrl+Alt grab. Each extra is therefore grabbed as well, one at a time: masks 12,
        // 13, 14 and 28.
        for (const int extra : {0, int{XCB_MOD_MASK_SHIFT}, int{XCB_MOD_MASK_LOCK}, int{XCB_MOD_MASK_2}}) {
            const auto modifiers = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | extra);
            // The checked form waits for the server's answer, so a refused grab shows up here
            // instead of as an error among the later events.
            xcb_generic_error_t* error = xcb_request_check(
                stopKeyConnection_, xcb_grab_key_checked(stopKeyConnection_, 1, root, modifiers, keycode,
                                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                throw std::runtime_error("Ctrl+Alt+X is held by another client on " + display);
            }
            grabbed = true;
        }
    }
    if (!grabbed) {
        throw std::runtime_error("no key gives x on " + display);
    }
    stopKeyEvents_.emplace(main_, xcb_get_file_descriptor(stopKeyConnection_));
    watchStopKey();
}

void ModelTestHost::watchStopKey() {
    // Events read along with replies wait in the connection's queue: drain it before waiting.
    while (xcb_generic_event_t* event = xcb_poll_for_event(stopKeyConnection_)) {
        // The top bit only marks events sent by another client: 0x82 and 0x02 both count as a
        // press. Key releases are dropped. The type is read before the event is freed.
        const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
        std::free(event);
        if (press) {
            print({{"event", "hotKey"}});
            model_->stopControl();
            render();
        }
    }
    // xcb_poll_for_event returns null both for an empty queue and for a broken connection; this
    // tells them apart. After a break no new wait is started.
    if (xcb_connection_has_error(stopKeyConnection_)) {
        fail("the stop key's X connection broke");
        return;
    }
    // The wait consumes no bytes, leaving them for xcb to read. Each wait fires once, so the
    // handler calls watchStopKey() again; when cancelled it must not touch the object.
    stopKeyEvents_->async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& error) {
        if (!error) {
            watchStopKey();
        }
    });
}

// Tears down in the same order whether session() returned or threw. The exception is kept in a
// variable because co_await is not allowed inside a catch block.
asio::awaitable<void> ModelTestHost::run() {
    std::exception_ptr thrown;
    try {
        co_await session();
    } catch (...) {
        thrown = std::current_exception();
    }
    // The first recorded failure is the cause; what the session threw may only be its echo
    // (a read cancelled to wake it up).
    const std::optional<std::string> cause = failure_;
    // The subscription is still live here, so render() can record a failure during shutdown. The
    // cause was copied beforehand so that such a late failure is not reported as the reason.
    co_await runtime_.shutdown();
    subscription_.cancel();
    if (stopKeyEvents_) {
        boost::system::error_code ignoredCancel;
        stopKeyEvents_->cancel(ignoredCancel);
    }
    boost::system::error_code ignored;
    input_.close(ignored);
    if (cause) {
        throw std::runtime_error(*cause);
    }
    if (thrown) {
        throw std::runtime_error(errorDescription(thrown));
    }
}

asio::awaitable<void> ModelTestHost::session() {
    std::string token = co_await readLine();
    if (token.empty()) {
        throw std::runtime_error("no device token on the first line of standard input");
    }
    try {
        writeToken_(model_->server(), token);
    } catch (...) {
        // The text describes the store, never the token.
        throw std::runtime_error("could not store the device token: " + errorDescription(std::current_exception()));
    }
    token.clear();

    // Subscribed before refresh() so that changes made while it runs are printed too. The explicit
    // render() calls cannot repeat a line, since render() prints differences only.
    subscription_ = model_->observe([this](const ModelChanges&) { render(); });
    co_await model_->refresh();
    render();
    if (!model_->account()) {
        throw std::runtime_error("no account for the stored token: " + model_->accountMessage());
    }

    print({{"event", "create"}});
    model_->setShareAudio(false);
    model_->create();
    // create() is not awaited, so the model must already be active when it returns; otherwise its
    // error text becomes the failure.
    if (!model_->active()) {
        throw std::runtime_error("the session did not start: " + model_->error());
    }
    render();

    for (;;) {
        // A failure recorded while a command was running found no pending read to cancel. Without
        // this check the next read would wait for input that may not come.
        throwIfFailed();
        std::string line = co_await readLine();
        bool ended = co_await command(std::move(line));
        if (ended) {
            co_return;
        }
    }
}

// inputBuffer_ must be the same across calls, as it holds bytes already read past the last line.
// When fail() cancels the read, ownFailure throws the recorded text in place of the cancellation
// error.
asio::awaitable<std::string> ModelTestHost::readLine() {
    auto ownFailure = [this] { throwIfFailed(); };
    co_return co_await test::readCommandLine(input_, inputBuffer_, ownFailure);
}

// Returns true only after "end", which stops the loop in session(). The keys are tried in the
// order text, control, end, and one is carried out per line: {"text":"hi","end":true} only sends.
// {"end":false} counts as unknown.
asio::awaitable<bool> ModelTestHost::command(std::string line) {
    boost::system::error_code parseError;
    json::value parsed = json::parse(line, parseError);
    if (parseError || !parsed.is_object()) {
        throw std::runtime_error("a command must be one JSON object per line: " + line);
    }
    const json::object& c = parsed.as_object();
    if (const json::value* text = c.if_contains("text")) {
        if (!text->is_string()) {
            throw std::runtime_error("\"text\" must be a string");
        }
        model_->setDraft(std::string(text->as_string()));
        model_->send();
        // The model takes the draft only while connected and with no message in flight.
        print({{"event", "send"}, {"accepted", model_->sending()}});
        co_return false;
    }
    if (const json::value* control = c.if_contains("control"); control && control->is_string()) {
        const std::string_view answer = control->as_string();
        if (answer == "allow") {
            model_->allowControl();
        } else if (answer == "deny") {
            model_->denyControl();
        } else if (answer == "stop") {
            model_->stopControl();
        } else {
            throw std::runtime_error("\"control\" must be allow, deny or stop");
        }
        render();
        co_return false;
    }
    if (const json::value* end = c.if_contains("end"); end && end->is_bool() && end->as_bool()) {
        // Set before end() is awaited: the model may turn inactive during the call, and render()
        // would then report an end nobody asked for and fail the run.
        endRequested_ = true;
        // An older error may still be showing. If the text is the same after end(), the end counts
        // as confirmed; a new non-empty text means it does not.
        const std::string errorBefore = model_->error();
        co_await model_->end();
        render();
        // end() adds its own text to the error line when the server did not confirm.
        const bool confirmed = model_->error().empty() || model_->error() == errorBefore;
        endedPrinted_ = true;
        print({{"event", "ended"},
               {"requested", true},
               {"confirmed", confirmed},
               {"active", model_->active()},
               {"status", model_->status()}});
        co_return true;
    }
    throw std::runtime_error("unknown command: " + line);
}

// May be called at any time and any number of times, because each shown value is updated once its
// change has been handled.
void ModelTestHost::render() {
    const AppModel& model = *model_;

    const std::optional<std::string> email =
        model.account() ? std::optional<std::string>(model.account()->email) : std::nullopt;
    if (email && email != shownAccount_) {
        print({{"event", "account"}, {"email", *email}});
    }
    // Also stored when there is no account, so the same email is printed again if it returns after
    // a sign-out.
    shownAccount_ = email;

    if (model.status() != shownStatus_ || model.sharing() != shownSharing_ || model.connected() != shownConnected_) {
        // Three states: null while the model has no value for the helper, then true or false.
        json::value helper = nullptr;
        if (model.helperConnected()) {
            helper = *model.helperConnected();
        }
        print({{"event", "status"},
               {"text", model.status()},
               {"active", model.active()},
               {"connected", model.connected()},
               {"sharing", model.sharing()},
               {"inviteShown", model.invite().has_value()},
               {"invitePending", model.pendingInvite().has_value()},
               {"helperConnected", helper}});
        shownStatus_ = model.status();
        shownSharing_ = model.sharing();
        shownConnected_ = model.connected();
    }

    if (model.helperConnected() != shownHelper_) {
        json::value helper = nullptr;
        if (model.helperConnected()) {
            helper = *model.helperConnected();
        }
        print({{"event", "helper"}, {"connected", helper}});
        shownHelper_ = model.helperConnected();
    }

    if (model.invite() && model.invite() != shownInvite_) {
        print(
            {{"event", "invite"}, {"url", *model.invite()}, {"sharing", model.sharing()}, {"status", model.status()}});
    }
    // Remembered even when the invite is gone, so the same link is announced again if it comes
    // back.
    shownInvite_ = model.invite();

    if (model.error() != shownError_) {
        if (!model.error().empty()) {
            print({{"event", "error"}, {"text", model.error()}});
        }
        // A cleared error prints nothing but is remembered, so the same text is reported when it
        // occurs again.
        shownError_ = model.error();
    }

    for (const ChatMessage& message : model.messages()) {
        // The whole list is walked each time and insert() reports whether the id is new, so a
        // message that later changes under the same id is not printed again.
        if (shownMessages_.insert(message.id).second) {
            json::object line = message.toJson().as_object();
            line["event"] = "message";
            print(std::move(line));
        }
    }

    if (model.control() != shownControl_) {
        shownControl_ = model.control();
        const char* state = shownControl_ == AppModel::RemoteControl::asked     ? "asked"
                            : shownControl_ == AppModel::RemoteControl::allowed ? "allowed"
                                                                                : "off";
        print({{"event", "control"}, {"state", state}});
    }

    // Before create() the model is inactive too; sessionSeen_ keeps that from being taken for an
    // end.
    if (model.active()) {
        sessionSeen_ = true;
    } else if (sessionSeen_ && !endRequested_ && !endedPrinted_) {
        endedPrinted_ = true;
        print({{"event", "ended"}, {"requested", false}, {"status", model.status()}, {"error", model.error()}});
        fail("the session ended before the end command: " + model.status() + " " + model.error());
    }
}

void ModelTestHost::print(json::object line) {
    line["at"] = wallClockMs();
    out_ << json::serialize(line) << '\n';
    // Flushed per line so that the reader gets each event when it happens, not when a buffer
    // fills.
    out_.flush();
}

// Keeps the first failure, since later ones may only follow from it, and cancels the read every
// time.
void ModelTestHost::fail(std::string text) {
    if (!failure_) {
        failure_ = std::move(text);
    }
    boost::system::error_code ignored;
    input_.cancel(ignored);
}

void ModelTestHost::throwIfFailed() const {
    if (failure_) {
        throw std::runtime_error(*failure_);
    }
}

}  // namespace vantorel
