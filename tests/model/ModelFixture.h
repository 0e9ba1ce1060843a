#pragma once
// Fixture for AppModel tests: the model on a main io_context run by the test's own thread (so
// the single-threaded capture fakes can be driven between turns), the connections on a network
// thread, a scriptable session server on loopback that also answers the account calls, device
// token files in a private temporary XDG data directory, the capture controller over the fake
// screen platform and display chooser, a stand-in browser that comes back to the sign-in
// callback, and a clipboard that records what was copied.

#include "app/capture/controller/FakeDisplayChooser.h"
#include "app/capture/screen/FakeScreenCapture.h"
#include "app/capture/screen/FrameGenerator.h"
#include "app/capture/sound/FakeMicrophoneSource.h"
#include "app/model/AppModel.h"
#include "app/signin/BrowserOpener.h"
#include "app/signin/DeviceTokenFiles.h"
#include "core/connection/HostConnection.h"
#include "tests/support/IoThread.h"
#include "tests/support/SessionTestServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace vantorel::test {

using namespace std::chrono_literals;

/// A BrowserOpener that records each page and, when it follows links, requests the loopback
/// callback with a one-time code on a thread of its own, as a browser redirected by the
/// server's sign-in page would. It may also be told to come back later, or to refuse.
class StandInBrowser : public BrowserOpener {
public:
    ~StandInBrowser() override;

    bool open(const std::string& url) override;
    /// Requests the callback of the last page opened with `code` (on its own thread).
    void comeBack(const std::string& code = "ONE-TIME-CODE");

    std::vector<std::string> urls() const;

    std::atomic<bool> accepts{true};
    std::atomic<bool> followsLinks{true};

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::jthread> visits_;
};

/// Short pauses so that reconnections and unconfirmed ends run quickly, and watchdogs long
/// enough that a busy machine does not look like a lost network.
ConnectionTimings modelTestTimings();
/// The server's answer to "api/account/me" for an account with `email`.
ScriptedReply accountReplyFor(const std::string& email);
/// No socket the server accepted is still open (the client side has let go of all).
bool allSocketsClosed(SessionTestServer& session);
/// Makes the server's snapshot show the helper (subscribed to video) and sends it.
void announceHelper(SessionTestServer& session);
/// Delivers one synthetic frame from the running fake stream.
void emitTestFrame(FakeScreenCapture& platform, FrameGenerator& frames);

class ModelFixture : public ::testing::Test {
protected:
    ModelFixture();
    ~ModelFixture() override;

    /// The services the fixture's model is made with; tests change them before remake().
    AppModel::Services services();
    /// Drops the model (letting its tasks end) and makes a new one from `changed`.
    void remake(AppModel::Services changed);

    // ---- The main loop --------------------------------------------------------------------

    boost::asio::any_io_executor mainExecutor() { return main.get_executor(); }
    /// Runs the main loop until `done` holds; false after `timeout`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
    /// Runs the main loop for a while, for things that must not happen.
    void runFor(std::chrono::milliseconds duration);
    /// Runs `action` on the main loop, as the panel's actions run in the app: inside the
    /// executor's run, so that what it dispatches there runs inline.
    void act(const std::function<void()>& action);
    /// Spawns `task` on the main executor and runs the loop until it ends.
    bool await(boost::asio::awaitable<void> task, std::chrono::milliseconds timeout = 15s);

    // ---- Server and account ---------------------------------------------------------------

    /// What "api/account/me" answers from now on.
    void setAccountReply(ScriptedReply reply);
    static ScriptedReply accountOf(const std::string& email);
    /// How many requests the server received for `target`.
    std::size_t requestsFor(const std::string& target);
    /// Stores a device token in the token files and loads the account ("host@example.org").
    void signIn(const std::string& token = "DEVICE-1");

    // ---- Sessions ---------------------------------------------------------------------------

    /// Signs in, creates a session and runs until sharing is visible.
    void startSharing();
    /// The n-th control socket on the server (waits for it).
    std::shared_ptr<ServerSocket> control(std::size_t n = 0) { return session->socket("control", n); }
    /// The newest control socket on the server.
    std::shared_ptr<ServerSocket> latestControl();
    /// How many "end" messages the server received on all control sockets.
    std::size_t endsReceived();
    /// The "state" messages the n-th control socket received.
    std::vector<boost::json::object> states(std::size_t n = 0);
    /// The capture telemetry of the "state" messages of the n-th control socket, as
    /// "attempt" or "attempt:result" texts.
    std::vector<std::string> captureReports(std::size_t n = 0);
    /// Makes the server's snapshot show the helper (subscribed to video) and sends it.
    void helperJoins();
    /// Delivers one synthetic frame from the running fake stream.
    void emitFrame();

    boost::asio::io_context main;
    // Stopped and joined before `main` goes: handlers finishing there hold main executors.
    IoThread network{"model.network"};
    std::unique_ptr<SessionTestServer> session = std::make_unique<SessionTestServer>();
    std::filesystem::path dataHome;  // a private $XDG_DATA_HOME
    std::unique_ptr<DeviceTokenFiles> tokens;
    std::shared_ptr<FakeScreenCapture> platform = std::make_shared<FakeScreenCapture>();
    std::shared_ptr<FakeDisplayChooser> chooser = std::make_shared<FakeDisplayChooser>();
    std::shared_ptr<FakeMicrophoneSource::Control> microphone = std::make_shared<FakeMicrophoneSource::Control>();
    std::shared_ptr<CaptureController> capture;
    std::shared_ptr<StandInBrowser> browser = std::make_shared<StandInBrowser>();
    FrameGenerator frames{64, 48, 8};
    std::vector<std::string> clipboard;
    bool clipboardAccepts = true;
    std::shared_ptr<AppModel> model;

    std::mutex mutex;  // guards the replies below (read on the server thread)
    ScriptedReply accountReply = accountOf("host@example.org");
    ScriptedReply tokenReply;
    ScriptedReply sessionReply;
};

}  // namespace vantorel::test
