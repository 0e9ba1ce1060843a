#pragma once
// PageTestHost: the host of the helper-page browser test, built on the app's own
// HostConnection and x264 ScreenVideo. It reads the device token and then commands from
// standard input (one JSON object per line), shares solid colours and a 440 Hz tone (as Opus
// while the helper's page decodes it, else PCM; or,
// after {"sound": false}, no sound until {"sound": true}), and
// prints what happens as one JSON object per line on its output.
// Thread affinity: construct, run() and every member on the main executor only; the
// connection runs on the network executor, the video encoder on the VideoPump's thread.
// Lifetime: owned by main(); run() finishes every task and thread it started before it
// returns or throws.

#include "app/capture/sound/OpusPacketEncoder.h"
#include "core/async/AsyncFlag.h"
#include "core/async/TaskHandle.h"
#include "core/connection/HostConnection.h"
#include "tests/server/browser/VideoPump.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace vantorel {

struct PageTestHostSettings {
    int width = 640;
    int height = 360;
    /// The revision given to setSharing and carried by every audio packet.
    std::string revision = "page-test-1";
};

class PageTestHost {
public:
    using Settings = PageTestHostSettings;

    /// `input` is a file descriptor the host takes over (a pipe or terminal); `out`
    /// receives the event lines.
    PageTestHost(boost::asio::any_io_executor mainExecutor, boost::asio::any_io_executor networkExecutor,
                 std::string server, int input, std::ostream& out, Settings settings = {});
    ~PageTestHost();

    PageTestHost(const PageTestHost&) = delete;
    PageTestHost& operator=(const PageTestHost&) = delete;

    /// Runs the session until the end command was carried out. Throws std::runtime_error
    /// (with a readable text) on any failure, after everything was stopped.
    boost::asio::awaitable<void> run();

private:
    boost::asio::awaitable<void> session();
    boost::asio::awaitable<void> shutdown();
    boost::asio::awaitable<std::string> readLine();
    /// Carries out one command line; true for the end command.
    boost::asio::awaitable<bool> command(std::string line);
    boost::asio::awaitable<void> consumeEvents(std::shared_ptr<EventStream<HostEvent>> stream);
    boost::asio::awaitable<void> pumpTone();

    void report(const HostEvent& event);
    void print(boost::json::object line);
    /// Records the first failure and wakes the session wherever it waits.
    void fail(std::string text);
    void throwIfFailed() const;

    boost::asio::any_io_executor main_;
    boost::asio::any_io_executor network_;
    std::string server_;
    std::ostream& out_;
    Settings settings_;
    boost::asio::posix::stream_descriptor input_;
    std::string inputBuffer_;

    std::unique_ptr<HostConnection> connection_;
    std::unique_ptr<VideoPump> video_;
    TaskHandle events_;
    TaskHandle tone_;
    // The tone's last step, as in the app: Opus while the helper's page decodes it.
    std::unique_ptr<OpusPacketEncoder> opus_ = std::make_unique<OpusPacketEncoder>();
    bool helperOpus_ = false;
    std::uint64_t opusPackets_ = 0;  // tone packets submitted as Opus and as PCM
    std::uint64_t pcmPackets_ = 0;
    AsyncFlag ready_;  // created and connected, or a failure / the stream's end

    std::optional<std::string> failure_;
    std::string invite_;
    bool created_ = false;
    bool connected_ = false;
    bool helperConnected_ = false;
    bool helperWatching_ = false;  // connected and subscribed to video
    bool endRequested_ = false;
};

}  // namespace vantorel
