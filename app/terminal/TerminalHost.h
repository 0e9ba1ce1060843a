// TerminalHost: the terminal's view of AppModel and the host program's course. It signs in
// (the stored device token, else the browser sign-in; a server that cannot be reached is
// retried with growing pauses), starts one session, prints what the model shows (status,
// error, warning, the invite link once sharing runs, the helper's presence, the countdown, the
// chat), sends each line of standard input as a chat message, and ends the session on the
// first SIGINT, SIGTERM or SIGHUP (a second one exits at once). See TerminalOutput for the
// output formats and TerminalOptions for the exit codes.
//
// Thread affinity: the main executor's thread (the io_context given), like the model.
#pragma once

#include "app/host/HostRuntime.h"
#include "app/terminal/StdinLines.h"
#include "app/terminal/TerminalOptions.h"
#include "app/terminal/TerminalOutput.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace vantorel {

class TerminalHost {
public:
    struct Settings {
        bool shareAudio = false;
        // Pause before the first retry of an unreachable server; it doubles up to `maxRetryDelay`.
        std::chrono::milliseconds retryDelay{2000};
        std::chrono::milliseconds maxRetryDelay{30000};
        // Chat lines typed while no message can be sent wait, at most this many.
        std::size_t maxWaitingLines = 64;
    };

    TerminalHost(boost::asio::io_context& io, HostRuntime& runtime, TerminalOutput& output, Settings settings);
    ~TerminalHost();
    TerminalHost(const TerminalHost&) = delete;
    TerminalHost& operator=(const TerminalHost&) = delete;

    // Runs the io_context until the host is done; returns the exit code. The runtime's
    // shutdown() has completed by then.
    int run();

private:
    struct Outcome {
        ExitCode code;
        std::string text;
    };

    boost::asio::awaitable<void> main();
    boost::asio::awaitable<std::optional<Outcome>> signIn();
    boost::asio::awaitable<Outcome> shareSession();
    // Asks the server for its front page: sets `failure` to why it cannot be reached, or
    // leaves it empty when it answers at all.
    boost::asio::awaitable<void> probeServer(std::shared_ptr<std::optional<std::string>> failure);
    // Returns once `done()` is true; re-checked after every model notification and wake-up.
    boost::asio::awaitable<void> waitUntil(std::function<bool()> done);
    // Sleeps for `duration` unless a stop is requested first.
    boost::asio::awaitable<void> pause(std::chrono::milliseconds duration);
    void wakeUp();

    void render();
    // The model's error as the terminal says it: a session the server no longer knows
    // after the connection was lost (the server restarted) is said so.
    std::string errorText() const;
    void renderCountdown();
    void armCountdown();
    void queueLine(std::string line);
    void pumpChat();
    void waitForSignal();
    void finishRun(Outcome outcome);

    boost::asio::io_context& io_;
    HostRuntime& runtime_;
    std::shared_ptr<AppModel> model_;
    TerminalOutput& output_;
    const Settings settings_;

    boost::asio::steady_timer wake_;
    boost::asio::steady_timer countdownTimer_;
    boost::asio::signal_set signals_;
    std::unique_ptr<StdinLines> stdin_;
    ChangeNotifier::Subscription subscription_;
    int signalsSeen_ = 0;
    bool stopRequested_ = false;
    bool running_ = true;
    int exitCode_ = static_cast<int>(ExitCode::failure);

    // What was shown last, so that each change is printed once.
    std::string shownStatus_;
    std::string shownError_;
    std::optional<PanelWarning> shownWarning_;
    std::optional<std::string> shownInvite_;
    std::optional<bool> shownHelper_;
    bool shownLinkLowered_ = false;
    AppModel::RemoteControl shownControl_ = AppModel::RemoteControl::off;
    std::optional<std::string> shownAccount_;
    std::set<std::string> shownMessages_;
    std::optional<std::string> shownCountdown_;
    bool countdownVisible_ = false;
    bool wasConnected_ = false;
    bool lostConnection_ = false;  // the session's control channel was up and went down

    std::deque<std::string> outbox_;
    bool toldWaiting_ = false;
};

}  // namespace vantorel
