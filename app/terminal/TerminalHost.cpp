/*
 * Runs a host session in a terminal from sign-in to exit code, all on one io_context. main() goes
 * through signIn(), shareSession() and the runtime's shutdown, then finishRun() prints the outcome
 * and stops the loop that run() sits in. The coroutines wait in waitUntil(), which tests its
 * condition again when wakeUp() is called after a model change, a signal, a timer or the server
 * probe. A model change also calls render(), which compares the model with what was last shown and
 * prints the differences. Typed lines answer the remote control question, stop the control or wait
 * in outbox_ for pumpChat().
 */
#include "app/terminal/TerminalHost.h"

#include "core/async/TaskHandle.h"
#include "core/crypto/Utf8.h"
#include "core/models/CoreError.h"
#include "core/models/ErrorText.h"
#include "core/net/NetClient.h"
#include "core/wire/Protocol.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>

namespace vantorel {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// "4:05" as 245.
std::optional<long> labelSeconds(const std::string& label) {
    const auto colon = label.find(':');
    if (colon == std::string::npos) return std::nullopt;
    try {
        // stol throws on text that is no number, and the label then counts as unreadable. "0:30"
        // gives 0 * 60 + 30 = 30.
        return std::stol(label.substr(0, colon)) * 60 + std::stol(label.substr(colon + 1));
    } catch (...) {
        return std::nullopt;
    }
}

std::string seconds(std::chrono::milliseconds duration) {
    const auto count = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    return std::to_string(count) + (count == 1 ? " second" : " seconds");
}

}  // namespace

TerminalHost::TerminalHost(asio::io_context& io, HostRuntime& runtime, TerminalOutput& output, Settings settings)
    : io_(io),
      runtime_(runtime),
      model_(runtime.model()),
      output_(output),
      settings_(settings),
      wake_(io),
      countdownTimer_(io),
      signals_(io, SIGINT, SIGTERM, SIGHUP) {}

TerminalHost::~TerminalHost() = default;

int TerminalHost::run() {
    // A reader that went away must not end the host: writes to a closed pipe fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    waitForSignal();
    subscription_ = model_->observe([this](const ModelChanges&) {
        render();
        wakeUp();
    });
    StdinLines::Callbacks lines;
    lines.line = [this](std::string line) { queueLine(std::move(line)); };
    // The 64 KiB is the default maxLine of StdinLines, 65536 / 1024; passing another limit means
    // changing this text.
    lines.tooLong = [this] { output_.note("error", "A line longer than 64 KiB was not sent."); };
    // Lines read before the end still go out; only new ones can no longer come.
    lines.end = [this] {
        if (!running_) return;
        std::string text = "Standard input is closed: lines typed here are no longer sent as chat.";
        if (model_->active()) text += " The session goes on (Ctrl-C ends it).";
        output_.note("chat", text, {{"input", "closed"}});
    };
    stdin_ = std::make_unique<StdinLines>(io_.get_executor(), std::move(lines));

    // An exception that leaves main() ends the run here. After a normal end running_ is already
    // false and nothing is left to do.
    asio::co_spawn(io_, main(), [this](std::exception_ptr failure) {
        if (failure && running_) {
            std::string text = "The host failed.";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                text = std::string("The host failed: ") + error.what();
            } catch (...) {}
            finishRun({ExitCode::failure, text});
        }
    });
    io_.run();
    return exitCode_;
}

void TerminalHost::waitForSignal() {
    signals_.async_wait([this](const boost::system::error_code& error, int) {
        // finishRun() cancels the signal set, which brings the handler here with an error.
        if (error || !running_) return;
        ++signalsSeen_;
        if (signalsSeen_ == 1) {
            stopRequested_ = true;
            output_.note("stopping",
                         model_->active() ? "Ending the session (press Ctrl-C again to quit at once)." : "Stopping.");
            wakeUp();
            // One wait on the set serves one signal only, so it is started again to catch the
            // second.
            waitForSignal();
            return;
        }
        output_.exit(static_cast<int>(ExitCode::failure),
                     "Quit at once; the session stays open on the server until it expires.");
        // _Exit runs no destructors, so queued output has to be pushed out here, for at most half
        // a second.
        output_.flush(std::chrono::milliseconds(500));
        std::_Exit(static_cast<int>(ExitCode::failure));
    });
}

// Ends the wait in waitUntil() early. With nobody waiting it does nothing, and no event is lost,
// because waitUntil() tests its condition before it sleeps.
void TerminalHost::wakeUp() { wake_.cancel(); }

asio::awaitable<void> TerminalHost::waitUntil(std::function<bool()> done) {
    while (!done()) {
        // The expiry lies at the end of time, so in practice only a cancel ends the wait. as_tuple
        // returns the cancellation as a value, where plain use_awaitable would throw out of the
        // loop.
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

asio::awaitable<void> TerminalHost::pause(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    // waitUntil() sets the expiry of wake_ itself, so the pause needs a timer of its own. A
    // wake-up for a model change does not cut the pause short, but a stop request does.
    asio::steady_timer timer(io_);
    timer.expires_at(until);
    timer.async_wait([this](const boost::system::error_code&) { wakeUp(); });
    auto elapsed = [this, until] { return stopRequested_ || std::chrono::steady_clock::now() >= until; };
    co_await waitUntil(elapsed);
    timer.cancel();
}

asio::awaitable<void> TerminalHost::main() {
    output_.note("start", "Vantorel host for " + model_->server() + ".", {{"server", model_->server()}});
    stdin_->start();
    render();
    std::optional<Outcome> refused = co_await signIn();
    Outcome outcome;
    if (refused) {
        outcome = std::move(*refused);
    } else {
        outcome = co_await shareSession();
    }
    // Shutdown has to finish before finishRun(), which stops the context it runs on.
    co_await runtime_.shutdown();
    finishRun(std::move(outcome));
}

// Returns nothing once an account is loaded, else the outcome that ends the run. The first round
// only refreshes; when that leaves no account and no reason to retry, the server is probed and the
// next round uses the browser. A stop during a pause is noticed in the following round.
asio::awaitable<std::optional<TerminalHost::Outcome>> TerminalHost::signIn() {
    const asio::any_io_executor executor = io_.get_executor();
    bool browser = false;
    auto delay = settings_.retryDelay;
    for (;;) {
        TaskHandle load = browser ? TaskHandle::spawn(executor, model_->loadAccount(true))
                                  : TaskHandle::spawn(executor, model_->refresh());
        auto loaded = [this, &load] { return stopRequested_ || load.done(); };
        co_await waitUntil(loaded);
        if (stopRequested_) {
            // The task is cancelled and then awaited, so it has finished before its handle and the
            // locals go away.
            load.cancel();
            co_await load.wait();
            co_return Outcome{ExitCode::ended, "Stopped before a session began."};
        }
        if (model_->account()) {
            co_return std::nullopt;
        }
        const std::string message = model_->accountMessage();
        if (model_->retryAccount()) {
            // A token is in play but the server could not be asked: try again later.
            output_.note("retry", message + " Retrying in " + seconds(delay) + ".",
                         {{"text", message}, {"retryInSeconds", delay.count() / 1000.0}});
            co_await pause(delay);
            // With a retryDelay of 2 s and a maxRetryDelay of 10 s the waits are 2, 4, 8, 10 and
            // 10 s. Failed probes below lengthen the same delay.
            delay = std::min(delay * 2, settings_.maxRetryDelay);
            browser = false;
            continue;
        }
        if (browser) {
            co_return Outcome{ExitCode::signInNeeded, "Sign-in did not complete: " + message};
        }
        // No token, or the server refused it: sign in through the browser, once the server
        // answers (its sign-in page cannot open before).
        auto failure = std::make_shared<std::optional<std::string>>();
        TaskHandle probe = TaskHandle::spawn(executor, probeServer(failure));
        auto probed = [this, &probe] { return stopRequested_ || probe.done(); };
        co_await waitUntil(probed);
        if (stopRequested_) {
            probe.cancel();
            co_await probe.wait();
            co_return Outcome{ExitCode::ended, "Stopped before a session began."};
        }
        if (*failure) {
            const std::string text = "Cannot reach the server " + model_->server() + ": " + **failure;
            output_.note("retry", text + " Retrying in " + seconds(delay) + ".",
                         {{"text", text}, {"retryInSeconds", delay.count() / 1000.0}});
            co_await pause(delay);
            delay = std::min(delay * 2, settings_.maxRetryDelay);
            continue;
        }
        if (!message.empty()) output_.note("account", message);
        browser = true;
    }
}

asio::awaitable<void> TerminalHost::probeServer(std::shared_ptr<std::optional<std::string>> failure) {
    std::string url = model_->server();
    if (url.empty() || url.back() != '/') url += '/';
    try {
        NetClient client(io_.get_executor());
        HttpRequest request;
        request.url = url;
        request.timeout = std::chrono::seconds(10);
        // The response is not looked at: a request that ends without an exception counts as an
        // answer.
        co_await client.request(std::move(request));
    } catch (...) {
        *failure = errorDescription(std::current_exception());
    }
    // The probe leaves the model unchanged, so no observer call would wake signIn(); it does so
    // itself, on failure too.
    wakeUp();
}

// The wait ends in one of two ways: a stop request, where the host ends the session itself, or the
// model going inactive, where the cause is read first from the account and then from the error.
asio::awaitable<TerminalHost::Outcome> TerminalHost::shareSession() {
    model_->setShareAudio(settings_.shareAudio);
    model_->create();
    if (!model_->active()) {
        const std::string error = model_->error();
        co_return Outcome{ExitCode::failure, error.empty() ? "Could not start a session." : error};
    }
    auto over = [this] { return stopRequested_ || !model_->active(); };
    co_await waitUntil(over);

    if (model_->active()) {
        // Stopped by a signal: end the session and wait for the server's word.
        const std::string errorBefore = model_->error();
        co_await model_->end();
        render();
        const std::string& error = model_->error();
        // Only an error that appeared while ending counts; one that was there before does not turn
        // a confirmed end into a failure.
        if (!error.empty() && error != errorBefore) {
            co_return Outcome{ExitCode::failure, error};
        }
        co_return Outcome{ExitCode::ended, "The server confirmed the end of the session."};
    }
    if (!model_->account()) {
        co_return Outcome{ExitCode::signInNeeded, "The server refused the device token: " + model_->accountMessage()};
    }
    if (!model_->error().empty()) {
        co_return Outcome{ExitCode::failure, errorText()};
    }
    co_return Outcome{ExitCode::ended, "The server ended the session."};
}

void TerminalHost::finishRun(Outcome outcome) {
    // Later calls do nothing, so the first outcome stands. running_ is cleared before the cleanup,
    // and callbacks that test it then return early.
    if (!running_) return;
    running_ = false;
    exitCode_ = static_cast<int>(outcome.code);
    output_.exit(exitCode_, outcome.text);
    subscription_.cancel();
    stdin_.reset();
    boost::system::error_code ignored;
    signals_.cancel(ignored);
    countdownTimer_.cancel();
    wake_.cancel();
    io_.stop();
}

// ---- The view -------------------------------------------------------------------------------

std::string TerminalHost::errorText() const {
    const std::string& error = model_->error();
    // This one protocol error is reworded, and only after a lost connection; otherwise the model's
    // own text is returned. The match is on the full text.
    static const std::string gone = CoreError::protocolError(std::string(wire::codeUnavailable)).errorDescription();
    if (lostConnection_ && error == gone) {
        return "The server restarted and the session is gone; the invite no longer works. Start a new session.";
    }
    return error;
}

void TerminalHost::render() {
    if (!running_) return;
    const AppModel& model = *model_;
    // Has to come before the errors below, as errorText() reads lostConnection_. The flag is set
    // when a connection existed and is gone while the session is still active, and render() never
    // clears it.
    if (model.connected()) {
        wasConnected_ = true;
    } else if (wasConnected_ && model.active()) {
        lostConnection_ = true;
    }

    // The sign-in page is announced by the browser opener (TerminalBrowserOpener), which alone
    // knows whether the browser was opened and its address must stay unprinted.

    const std::optional<std::string> email =
        model.account() ? std::optional<std::string>(model.account()->email) : std::nullopt;
    if (email && email != shownAccount_) {
        output_.note("account", "Signed in as " + *email + ".", {{"email", *email}});
    }
    shownAccount_ = email;

    // Status stays unprinted until a session is active; once one was shown, later changes are
    // printed even after the session's end.
    if (model.active() || !shownStatus_.empty()) {
        if (model.status() != shownStatus_) {
            output_.note("status", model.status());
            shownStatus_ = model.status();
        }
    }
    // The model's raw text is compared, and an empty error is remembered too, so the same error
    // coming back is printed again.
    if (model.error() != shownError_) {
        if (!model.error().empty()) output_.note("error", "Error: " + errorText(), {{"text", errorText()}});
        shownError_ = model.error();
    }
    if (model.warning() != shownWarning_) {
        if (const auto& warning = model.warning()) {
            json::object fields{{"text", warning->title}};
            if (warning->detail) fields["detail"] = *warning->detail;
            output_.note("warning",
                         "Warning: " + warning->title + (warning->detail ? " (" + *warning->detail + ")" : ""),
                         std::move(fields));
        }
        shownWarning_ = model.warning();
    }
    if (model.invite() && model.invite() != shownInvite_) {
        output_.invite(*model.invite());
        if (!output_.json()) {
            output_.note("invite", "Give the helper the invite link printed on standard output.");
        }
    }
    shownInvite_ = model.invite();

    // Presence is told when it changes; an absent helper at the start is no news.
    const bool helperNews = model.helperConnected() && model.helperConnected() != shownHelper_ &&
                            (shownHelper_ || *model.helperConnected());
    // Either side may be empty. Empty to false prints nothing, empty to true and false to true
    // print "joined", true to false prints "left".
    if (helperNews) {
        const bool present = *model.helperConnected();
        output_.note("helper", present ? "The helper joined." : "The helper left.", {{"connected", present}});
    }
    // An unknown presence does not overwrite the last known one, so true, empty, true announces
    // one join.
    if (model.helperConnected()) shownHelper_ = model.helperConnected();

    // Told when the helper's link starts to limit the video and when it no longer does.
    if (model.linkLowered() != shownLinkLowered_) {
        shownLinkLowered_ = model.linkLowered();
        const bool sharingNow = model.active() && !model.ending();
        // A lowered link is told in any state, the restored one only during a running session, so
        // ending a session does not produce that message.
        if (shownLinkLowered_ || sharingNow) {
            output_.note("quality",
                         std::string(shownLinkLowered_ ? AppModel::linkLoweredText : AppModel::linkRestoredText) + ".",
                         {{"lowered", shownLinkLowered_}});
        }
    }

    // Remote control: the question, the answer, and how to stop it while it is on.
    if (model.control() != shownControl_) {
        // The earlier state decides the wording for off: after allowed the control has ended,
        // after asked it was refused.
        const AppModel::RemoteControl was = shownControl_;
        shownControl_ = model.control();
        switch (shownControl_) {
        case AppModel::RemoteControl::asked:
            output_.note("control",
                         std::string(AppModel::controlPromptText) + " " + AppModel::controlAdviceText + " Allow? [y/N]",
                         {{"state", "asked"}});
            break;
        case AppModel::RemoteControl::allowed:
            output_.note("control",
                         std::string(AppModel::controlAllowedText) +
                             " Type stop and press Enter to stop it (Ctrl+C ends the session).",
                         {{"state", "allowed"}});
            break;
        case AppModel::RemoteControl::off:
            output_.note("control",
                         was == AppModel::RemoteControl::allowed ? "Remote control ended." : "Remote control refused.",
                         {{"state", "off"}});
            break;
        }
    }

    // The whole list is walked on each render; insert() reports whether the id is new, so a
    // message is printed once.
    for (const ChatMessage& message : model.messages()) {
        if (shownMessages_.insert(message.id).second) output_.message(message);
    }

    renderCountdown();
    pumpChat();
}

// Called by render() and by its own timer, because the label changes with the clock too. "4:00" is
// 240 s and a mark, "4:05" is 245 s and stays quiet.
void TerminalHost::renderCountdown() {
    const auto& countdown = model_->countdown();
    std::optional<std::string> label;
    if (countdown) label = countdown->text(ContinuousClock::now());
    if (label && label != shownCountdown_) {
        const auto left = labelSeconds(*label);
        // The first sight of the countdown, then each whole minute and the last half minute's marks.
        const bool mark = !countdownVisible_ || (left && (*left % 60 == 0 || *left == 30 || *left == 10));
        if (mark) {
            json::object fields{{"remaining", *label}};
            if (left) fields["seconds"] = *left;
            output_.note("countdown", "The session ends in " + *label + ".", std::move(fields));
        }
        shownCountdown_ = label;
    }
    countdownVisible_ = label.has_value();
    armCountdown();
}

void TerminalHost::armCountdown() {
    if (!running_ || !model_->countdown()) return;
    // Setting the expiry again would cancel the pending wait and push the tick back. When the
    // timer's own handler leads here, the expiry has passed and the next tick is set.
    if (countdownTimer_.expiry() > std::chrono::steady_clock::now()) return;  // already armed
    countdownTimer_.expires_after(std::chrono::milliseconds(250));
    countdownTimer_.async_wait([this](const boost::system::error_code& error) {
        if (!error && running_) renderCountdown();
    });
}

// ---- Chat from standard input ----------------------------------------------------------------

namespace {

// A typed line without its spaces, in lower case ("  Yes " is "yes").
std::string foldedWord(const std::string& line) {
    std::string word;
    for (const char c : line) {
        // The cast matters: isspace and tolower are undefined for negative char values, which
        // bytes above 0x7F have where char is signed.
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

}  // namespace

void TerminalHost::queueLine(std::string line) {
    if (!running_) return;
    // While the question waits, the next line answers it; only "y" or "yes" allows.
    if (model_->control() == AppModel::RemoteControl::asked) {
        // Any other line refuses, an empty one included, and the answer is not sent as chat.
        const std::string answer = foldedWord(line);
        if (answer == "y" || answer == "yes")
            model_->allowControl();
        else
            model_->denyControl();
        return;
    }
    if (model_->control() == AppModel::RemoteControl::allowed) {
        // Only the whole line counts: "stop it" folds to "stopit" and goes on as chat.
        if (foldedWord(line) == "stop") {
            model_->stopControl();
            return;
        }
    }
    if (isBlank(line)) return;
    if (outbox_.size() >= settings_.maxWaitingLines) {
        output_.note("error", "Too many lines wait to be sent; this one was dropped.");
        return;
    }
    outbox_.push_back(std::move(line));
    pumpChat();
    if (!outbox_.empty() && !model_->connected() && !toldWaiting_) {
        toldWaiting_ = true;
        output_.note("chat", "Messages wait until the session is connected.");
    }
}

void TerminalHost::pumpChat() {
    while (running_ && !outbox_.empty() && model_->connected() && !model_->sending() && !model_->ending()) {
        std::string line = std::move(outbox_.front());
        // The line leaves the queue before send(). Should a model change call render() during the
        // send, this method can be entered again without sending the line twice.
        outbox_.pop_front();
        model_->setDraft(std::move(line));
        model_->send();
        if (model_->sending()) return;  // one message in flight; the next goes once it is confirmed
    }
}

}  // namespace vantorel
