#include "tests/model/ModelFixture.h"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vantorel::test {

namespace asio = boost::asio;
namespace json = boost::json;

// Joining under the lock cannot deadlock, because the visit threads work on copied strings and
// never take the mutex.
StandInBrowser::~StandInBrowser() {
    std::lock_guard lock(mutex_);
    visits_.clear();  // joins
}

// A refused page is not recorded, so urls() lists accepted pages only. The lock is released before
// comeBack(), which takes the same non-recursive mutex.
bool StandInBrowser::open(const std::string& url) {
    if (!accepts) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
    }
    if (followsLinks) {
        comeBack();
    }
    return true;
}

// Takes the listener's port and the state from the query of the last page: one with port=5000 and
// state=abc leads to a connection to local port 5000 and a GET of
// /callback?code=ONE-TIME-CODE&state=abc. Does nothing if no page was opened.
void StandInBrowser::comeBack(const std::string& code) {
    std::string port, state;
    {
        std::lock_guard lock(mutex_);
        if (urls_.empty()) {
            return;
        }
        const auto page = boost::urls::parse_uri(urls_.back()).value();
        for (const auto& param : page.params()) {
            if (param.key == "port") {
                port = param.value;
            }
            if (param.key == "state") {
                state = param.value;
            }
        }
    }
    std::lock_guard lock(mutex_);
    visits_.emplace_back([port, state, code] {
        try {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
            const std::string get = "GET /callback?code=" + code + "&state=" + state +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                    "\r\nAccept: text/html\r\nUser-Agent: StandIn\r\n\r\n";
            asio::write(socket, asio::buffer(get));
            std::string answer;
            boost::system::error_code ignored;
            // Reads until the listener closes the connection. That end of stream arrives as an
            // error code, so it is ignored.
            asio::read(socket, asio::dynamic_buffer(answer), ignored);
        } catch (...) {
            // The listener may be gone already: a browser would show an error page.
        }
    });
}

std::vector<std::string> StandInBrowser::urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

ConnectionTimings modelTestTimings() {
    // Scaling comes first: the values assigned below are final, and scaling afterwards would
    // shrink a 3000 ms watchdog to 300 ms.
    ConnectionTimings t = ConnectionTimings{}.scaled(0.1);
    t.endWindow = 1000ms;
    t.sendWatchdog = 3000ms;
    t.authReplyWatchdog = 3000ms;
    t.audioSendWatchdog = 1000ms;
    t.sharingConfirmTimeout = 3000ms;
    t.pingWatchdog = 3000ms;
    return t;
}

ModelFixture::ModelFixture() {
    // mkdtemp writes the unique name over the X characters, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "model-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dataHome = pattern;
    ::chmod(dataHome.c_str(), 0700);
    tokens = std::make_unique<DeviceTokenFiles>(DeviceTokenFiles::standardDirectory(dataHome.c_str(), nullptr));

    tokenReply.status = 201;
    tokenReply.body = R"({"token":"DEVICE-NEW"})";
    sessionReply.status = 201;
    sessionReply.body = SessionTestServer::credentialsJson();
    // Runs on the server thread, hence the lock. The replies above are filled in before the
    // handler is installed, so they need none. A target other than the two account calls gets the
    // session reply.
    session->server().onHttp([this](const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.target == "/api/account/me") {
            return accountReply;
        }
        if (request.target == "/api/account/device/token") {
            return tokenReply;
        }
        return sessionReply;
    });

    platform->content.displays = {DisplayInfo{101, 1280, 720, "MAIN"}};
    platform->content.applications = {{getpid()}};
    CaptureController::Settings settings;
    settings.microphone = FakeMicrophoneSource::factory(microphone);
    capture = CaptureController::create(mainExecutor(), platform, chooser, settings);
    // Comes after the capture controller, since services() copies the current `capture` pointer
    // into what the model gets.
    model = AppModel::create(mainExecutor(), network.executor(), session->url(), services());
}

ModelFixture::~ModelFixture() {
    // As the host programs do (HostRuntime::shutdown): a session still running is ended
    // before the model goes. The model's tasks end once cancelled (from inside the loop, as in
    // the app).
    if (model && model->active() && !model->ending()) {
        await(model->end());
    }
    act([&] { model.reset(); });
    runFor(100ms);
    act([&] { capture.reset(); });
    // The released connection closes its sockets on the network thread; stopping that thread
    // before they are closed would leave their pending operations (and the memory they hold)
    // behind.
    runUntil([&] { return allSocketsClosed(*session); }, 5s);
    network.stop();
    session.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dataHome, ignored);
}

// The callbacks hold a plain `this`, so a model made from them must be gone before the fixture is.
AppModel::Services ModelFixture::services() {
    AppModel::Services s;
    s.readToken = [this](const std::string& server) { return tokens->read(server); };
    s.writeToken = [this](const std::string& server, const std::optional<std::string>& token) {
        tokens->write(server, token);
    };
    s.capture = capture;
    s.browser = browser;
    s.copyText = [this](const std::string& text) {
        if (!clipboardAccepts) {
            return false;
        }
        clipboard.push_back(text);
        return true;
    };
    s.connection.timings = modelTestTimings();
    return s;
}

// The old model is released and its remaining handlers get 50 ms to run before the new one starts.
// Both use the same server, and the capture controller carries over unless `changed` names
// another.
void ModelFixture::remake(AppModel::Services changed) {
    act([&] { model.reset(); });
    runFor(50ms);
    model = AppModel::create(mainExecutor(), network.executor(), session->url(), std::move(changed));
}

// The condition is tested before the loop runs and again after each slice, ahead of the deadline,
// so one that already holds returns at once without running a handler.
bool ModelFixture::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // An io_context that ran out of work stays stopped, and run_for would return immediately
        // without this.
        main.restart();
        main.run_for(5ms);
    }
    return true;
}

void ModelFixture::runFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        main.restart();
        main.run_for(5ms);
    }
}

void ModelFixture::act(const std::function<void()>& action) {
    // Shared with the handler, which may still be queued if the wait below times out and this
    // function returns.
    auto done = std::make_shared<bool>(false);
    asio::post(main, [action, done] {
        action();
        *done = true;
    });
    // One handler at a time, so that nothing beyond the action and what was queued before it runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!*done && std::chrono::steady_clock::now() < deadline) {
        main.restart();
        main.run_one_for(5ms);
    }
    ASSERT_TRUE(*done);
}

bool ModelFixture::await(asio::awaitable<void> task, std::chrono::milliseconds timeout) {
    auto done = std::make_shared<bool>(false);
    // The exception is dropped, so true means that the task finished, not that it succeeded.
    // Callers check the outcome on the model.
    asio::co_spawn(main, std::move(task), [done](std::exception_ptr) { *done = true; });
    return runUntil([done] { return *done; }, timeout);
}

void ModelFixture::setAccountReply(ScriptedReply reply) {
    std::lock_guard lock(mutex);
    accountReply = std::move(reply);
}

ScriptedReply accountReplyFor(const std::string& email) {
    ScriptedReply reply;
    reply.body = json::serialize(json::object{{"user", json::object{{"email", email}}}});
    return reply;
}

ScriptedReply ModelFixture::accountOf(const std::string& email) { return accountReplyFor(email); }

bool allSocketsClosed(SessionTestServer& session) {
    const auto sockets = session.server().sockets();
    return std::none_of(sockets.begin(), sockets.end(), [](const auto& s) { return s->isOpen(); });
}

std::size_t ModelFixture::requestsFor(const std::string& target) {
    const auto requests = session->server().requests();
    // Compares the whole target, leading slash included, as in "/api/account/me".
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest& r) { return r.target == target; }));
}

// The token is stored under the URL the model was created with, before refresh() runs.
void ModelFixture::signIn(const std::string& token) {
    tokens->write(session->url(), token);
    ASSERT_TRUE(await(model->refresh()));
    ASSERT_TRUE(model->account()) << model->accountMessage();
}

void ModelFixture::startSharing() {
    signIn();
    act([&] { model->create(); });
    ASSERT_TRUE(runUntil([&] { return model->sharing() && model->invite(); }))
        << model->status() << " / " << model->error();
}

std::vector<json::object> ModelFixture::states(std::size_t n) {
    auto socket = control(n);
    return socket ? SessionTestServer::messages(*socket, "state") : std::vector<json::object>{};
}

// Attempt 2 with result "ok" gives "2:ok", and without a result "2". States whose quality is
// missing or not an object are skipped, and repeats are kept.
std::vector<std::string> ModelFixture::captureReports(std::size_t n) {
    std::vector<std::string> reports;
    for (const auto& state : states(n)) {
        const auto* quality = state.if_contains("quality");
        if (!quality || !quality->is_object()) {
            continue;
        }
        std::string report = std::to_string(quality->as_object().at("attempt").to_number<std::int64_t>());
        if (const auto* result = quality->as_object().if_contains("result")) {
            report += ":" + std::string(result->as_string());
        }
        reports.push_back(report);
    }
    return reports;
}

// Returns null at once when there is no control socket yet, so callers that may be early must
// check.
std::shared_ptr<ServerSocket> ModelFixture::latestControl() {
    auto sockets = session->server().sockets("control");
    return sockets.empty() ? nullptr : sockets.back();
}

// Sums over earlier connections too, so an "end" repeated after a reconnection counts twice.
std::size_t ModelFixture::endsReceived() {
    std::size_t ends = 0;
    for (const auto& socket : session->server().sockets("control")) {
        ends += SessionTestServer::messages(*socket, "end").size();
    }
    return ends;
}

void announceHelper(SessionTestServer& session) {
    session.updateSnapshot([](json::object& snapshot) { snapshot["helperConnected"] = true; });
    session.sendSnapshot();
}

void emitTestFrame(FakeScreenCapture& platform, FrameGenerator& frames) {
    // Counts across all tests in the process, so each frame gets a new pattern number, starting at
    // 1. A stream must already be running.
    static int step = 0;
    ScreenSample sample;
    sample.status = FrameStatus::complete;
    sample.frame = frames.pattern(++step);
    platform.lastStream()->emit(sample);
}

void ModelFixture::helperJoins() { announceHelper(*session); }

void ModelFixture::emitFrame() { emitTestFrame(*platform, frames); }

}  // namespace vantorel::test
