#pragma once
// ModelTestHost: the host of the whole-session browser test, built on the application itself:
// HostRuntime (network thread, X11 capture, AppModel) with the model driven the way a view
// drives it. It reads the device token from the first line of standard input and stores it
// through the model's token-store seam, runs refresh() and create(), and then prints what the
// model shows (account, status with the session flags, the invite once the model reveals it,
// chat messages, errors, where remote control stands, the end) as one JSON object per line,
// each stamped with the wall clock in milliseconds. Commands follow on standard input, one
// JSON object per line:
//   {"text": "..."}   sends the text as the host's chat draft
//   {"control": "allow" | "deny" | "stop"}   the person's answer to remote control's
//                     question, or their stop (the panel's buttons)
//   {"end": true}     ends the session and exits once the runtime has shut down
// Sound is switched off (no PulseAudio is needed).
//
// With an X display named, the host also grabs Ctrl+Alt+X on that display's root window (with
// Shift, Caps Lock or Num Lock down as well), as the panel grabs its stop key, and a press of it
// stops remote control as the panel's hot key does, printing {"event": "hotKey"} first.
//
// Thread affinity: construct, run() and every member on the main executor only (the model's
// executor); the connection and capture run on their own threads inside HostRuntime.
// Lifetime: owned by main() beside the runtime, which must outlive it; run() leaves the runtime
// shut down (step 1 of its shutdown order) before it returns or throws.

#include "app/host/HostRuntime.h"
#include "app/model/AppModel.h"
#include "core/async/AsyncFlag.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/json/object.hpp>

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>

namespace vantorel {

class ModelTestHost {
public:
    /// `input` is a file descriptor the host takes over (a pipe); `out` receives the lines;
    /// `writeToken` is the token store the model was given (the same function object).
    /// `stopKeyDisplay`, when not empty, is the X display on which Ctrl+Alt+X is grabbed.
    ModelTestHost(boost::asio::any_io_executor mainExecutor, HostRuntime& runtime,
                  AppModelServices::WriteToken writeToken, int input, std::ostream& out,
                  const std::string& stopKeyDisplay = {});
    ~ModelTestHost();

    ModelTestHost(const ModelTestHost&) = delete;
    ModelTestHost& operator=(const ModelTestHost&) = delete;

    /// Runs the session until the end command was carried out and the runtime has shut down.
    /// Throws std::runtime_error (with a readable text) on any failure, after the shutdown.
    boost::asio::awaitable<void> run();

private:
    boost::asio::awaitable<void> session();
    boost::asio::awaitable<std::string> readLine();
    /// Carries out one command line; true for the end command.
    boost::asio::awaitable<bool> command(std::string line);

    /// The model's notification: prints what changed since the last one.
    void render();
    void print(boost::json::object line);
    /// Records the first failure and wakes the session wherever it waits.
    void fail(std::string text);
    void throwIfFailed() const;
    /// Grabs the stop key on `display` (throws when it cannot), then watches for its presses.
    void grabStopKey(const std::string& display);
    void watchStopKey();

    boost::asio::any_io_executor main_;
    HostRuntime& runtime_;
    std::shared_ptr<AppModel> model_;
    AppModelServices::WriteToken writeToken_;
    std::ostream& out_;
    boost::asio::posix::stream_descriptor input_;
    std::string inputBuffer_;
    ChangeNotifier::Subscription subscription_;
    xcb_connection_t* stopKeyConnection_ = nullptr;
    std::optional<boost::asio::posix::stream_descriptor> stopKeyEvents_;  // the connection's socket, not owned

    std::optional<std::string> failure_;
    bool endRequested_ = false;
    bool sessionSeen_ = false;  // the model was active at least once
    bool endedPrinted_ = false;

    // What was printed last, so that each change is printed once.
    std::optional<std::string> shownAccount_;
    std::string shownStatus_;
    bool shownSharing_ = false;
    bool shownConnected_ = false;
    std::optional<bool> shownHelper_;
    std::optional<std::string> shownInvite_;
    std::string shownError_;
    std::set<std::string> shownMessages_;
    AppModel::RemoteControl shownControl_ = AppModel::RemoteControl::off;
};

}  // namespace vantorel
