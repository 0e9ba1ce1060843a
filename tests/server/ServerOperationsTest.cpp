// The operator's side of the server, with the tools operators use: the
// metrics listener (scraped by a real Prometheus, checked by promtool), health
// and readiness, draining on SIGTERM, the logs of a whole session in both
// formats (no secret in them), the local admin socket and its commands, and
// the systemd notification protocol against a socket standing in for systemd's.
#include "server/AccountStore.h"
#include "server/AdminSocket.h"
#include "server/Log.h"
#include "server/MetricsEndpoint.h"
#include "server/PasswordHash.h"
#include "server/SdNotify.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/ServerProcess.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace vantorel::server::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// name{labels} -> value, from the text format.
std::map<std::string, double> samples(const std::string& text) {
    std::map<std::string, double> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.rfind(' ');
        out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
}

std::string scrape(std::uint16_t port) {
    auto reply = httpRequest(port, "GET", "/metrics");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    return reply.body;
}

// Runs `command` with `input` on its standard input; its exit status and output.
std::pair<int, std::string> runWithInput(const std::string& command, const std::string& input,
                                         const std::filesystem::path& dir) {
    const auto in = dir / "input.txt";
    const auto out = dir / "output.txt";
    std::ofstream(in) << input;
    const int status = std::system((command + " < " + in.string() + " > " + out.string() + " 2>&1").c_str());
    std::ifstream result(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string((std::istreambuf_iterator<char>(result)), {})};
}

std::vector<std::uint8_t> audioPacket() { return {0, 1, 0, 2, 0}; }

class ServerOperationsTest : public ServerFixture {
protected:
    ServerConfig operatorConfig() {
        auto config = defaultConfig();
        config.metricsAddress = "127.0.0.1";
        config.metricsPort = 0;
        return config;
    }

    // A host sharing video, and a helper subscribed to it.
    struct Session {
        SessionCredentials credentials;
        std::unique_ptr<TestSocket> control, video, helper;
    };
    Session openSession(const std::string& email = "host@example.com") {
        Session s;
        s.credentials = createSession(deviceToken(email));
        s.control = hostSocket(s.credentials, "control", "client-1");
        s.control->sendJson(stateMessage(true, false, false));
        s.control->readType("snapshot");
        s.video = hostSocket(s.credentials, "video", "client-1");
        s.helper = helperSocket(s.credentials);
        return s;
    }
    // A key frame from the host that the helper receives.
    static void relayKeyframe(Session& s, std::uint64_t tag) {
        s.video->sendBinary(makeAccessUnit(true, 2000, tag));
        for (;;) {
            auto message = s.helper->read(5s);
            ASSERT_TRUE(message) << "the key frame did not arrive";
            if (message->text) continue;
            ASSERT_EQ(accessUnitTag(reinterpret_cast<const std::uint8_t*>(message->data.data()) + 1,
                                    message->data.size() - 1),
                      tag);
            return;
        }
    }
};

TEST_F(ServerOperationsTest, MetricsCountTheRelayOnTheirOwnListener) {
    startServer(operatorConfig());
    const auto metricsPort = server_->metricsPort();
    ASSERT_NE(metricsPort, 0);
    ASSERT_NE(metricsPort, port());
    const auto before = samples(scrape(metricsPort));

    auto s = openSession();
    relayKeyframe(s, 7);
    s.video->sendBinary({0, 0, 0, 1, 9});  // not an access unit
    auto audio = hostSocket(s.credentials, "audio", "client-1");
    audio->sendBinary(audioPacket());  // sound was not announced
    // The room handles a socket's messages in order: a chat echo means both were seen.
    s.control->sendJson(chatMessage("c1", "text", "hello"));
    s.helper->readType("message");
    audio->sendJson(json::object{{"type", "ping"}});
    audio->readType("error");

    // The video socket has a strand of its own, and a malformed unit gets no answer: its count
    // is waited for (bounded) before the figures are read.
    std::string text = scrape(metricsPort);
    auto after = samples(text);
    const auto delta = [&](const std::string& name) { return after[name] - before.at(name); };
    const std::string malformed = "vantorel_dropped_frames_total{reason=\"malformed\"}";
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         delta(malformed) < 1 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        text = scrape(metricsPort);
        after = samples(text);
    }
    EXPECT_EQ(after["vantorel_rooms_open"], 1);
    EXPECT_EQ(after["vantorel_hosts_connected"], 1);
    EXPECT_EQ(after["vantorel_helpers_connected"], 1);
    EXPECT_GE(after["vantorel_connections_open"], 4);
    EXPECT_EQ(delta("vantorel_rooms_created_total"), 1);
    EXPECT_EQ(delta("vantorel_received_frames_total{channel=\"video\"}"), 2);
    EXPECT_EQ(delta("vantorel_received_frames_total{channel=\"audio\"}"), 1);
    EXPECT_EQ(delta("vantorel_relayed_frames_total{channel=\"video\"}"), 1);
    EXPECT_GE(delta("vantorel_relayed_bytes_total{channel=\"video\"}"), 2000);
    EXPECT_EQ(delta("vantorel_dropped_frames_total{reason=\"malformed\"}"), 1);
    EXPECT_EQ(delta("vantorel_dropped_frames_total{reason=\"not_announced\"}"), 1);
    EXPECT_EQ(delta("vantorel_chat_messages_total{sender=\"host\"}"), 1);
    EXPECT_EQ(delta("vantorel_helper_queue_delay_seconds_count"), 1);
    EXPECT_EQ(delta("vantorel_helper_queue_delay_seconds_bucket{le=\"+Inf\"}"), 1);
    EXPECT_EQ(delta("vantorel_token_checks_total{result=\"accepted\"}"), 1);
    EXPECT_GE(delta("vantorel_database_call_duration_seconds_count"), 3);  // code, exchange, token
    EXPECT_GT(after["process_resident_memory_bytes"], 0);
    // Nothing of the session's secrets or names in the exposition.
    for (const auto& secret : {s.credentials.roomId, s.credentials.hostToken, s.credentials.helperToken}) {
        EXPECT_EQ(text.find(secret), std::string::npos);
    }
    EXPECT_EQ(text.find("host@example.com"), std::string::npos);

    // The real tool agrees with the format (names, types, HELP, histogram series).
    const auto [status, output] = runWithInput("promtool check metrics", text, dir_);
    EXPECT_EQ(status, 0) << output;

    // Never on the public port.
    EXPECT_EQ(httpRequest(port(), "GET", "/metrics").status, 404);
    EXPECT_EQ(httpRequest(metricsPort, "GET", "/healthz").status, 200);
    EXPECT_EQ(httpRequest(metricsPort, "GET", "/nothing").status, 404);
    EXPECT_EQ(httpRequest(metricsPort, "POST", "/metrics").status, 405);
    auto ready = httpRequest(metricsPort, "GET", "/readyz");
    EXPECT_EQ(ready.status, 200) << ready.body;

    // Draining: not ready, new sessions refused with the code the host shows, the session goes on.
    server_->drain();
    ready = httpRequest(metricsPort, "GET", "/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(ready.body, "not ready: draining\n");
    auto refused = httpRequest(port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + deviceToken()}});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.json().at("error").as_string(), "draining");
    relayKeyframe(s, 8);
    after = samples(scrape(metricsPort));
    EXPECT_EQ(after["vantorel_draining"], 1);
    EXPECT_EQ(after["vantorel_room_refusals_total{reason=\"draining\"}"] -
                  before.at("vantorel_room_refusals_total{reason=\"draining\"}"),
              1);
}

// Readiness when the database does not answer: a stand-in for the probe (a
// locked SQLite file still answers reads in WAL mode, so a real one cannot be
// made to hang on cue), on the endpoint's own io_context.
TEST(MetricsEndpointTest, ReadinessFollowsTheDatabaseProbe) {
    boost::asio::io_context io;
    enum class Probe { answers, fails, silent } probe = Probe::answers;
    std::optional<std::string> refusing;
    std::vector<std::function<void(bool)>> unanswered;  // kept, never called
    MetricsEndpoint::Sources sources;
    sources.exposition = [] { return std::string("# nothing\n"); };
    sources.notAccepting = [&] { return refusing; };
    sources.probeDatabase = [&](std::function<void(bool)> done) {
        if (probe == Probe::silent) {
            unanswered.push_back(std::move(done));
        } else {
            done(probe == Probe::answers);
        }
    };
    MetricsEndpoint endpoint(io, sources);
    endpoint.start("127.0.0.1", 0);
    std::jthread runner([&io, work = boost::asio::make_work_guard(io)] { io.run(); });
    struct Case {
        Probe probe;
        std::optional<std::string> refusing;
        int status;
        std::string body;
    };
    for (const auto& c : std::vector<Case>{
             {Probe::answers, std::nullopt, 200, "ready\n"},
             {Probe::fails, std::nullopt, 503, "not ready: the account database does not answer\n"},
             {Probe::silent, std::nullopt, 503, "not ready: the account database does not answer\n"},
             {Probe::answers, "draining", 503, "not ready: draining\n"},
         }) {
        probe = c.probe;
        refusing = c.refusing;
        const auto asked = std::chrono::steady_clock::now();
        const auto reply = httpRequest(endpoint.port(), "GET", "/readyz");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (c.probe == Probe::silent) {
            EXPECT_GE(std::chrono::steady_clock::now() - asked, 1900ms) << "waits 2 s";
        }
    }
    EXPECT_EQ(httpRequest(endpoint.port(), "GET", "/healthz").body, "ok\n");
    endpoint.stop();
    io.stop();
}

// A free loopback port for a child process (the system's choice, released again).
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Debian's Prometheus on loopback with a temporary configuration and storage.
class PrometheusProcess {
public:
    PrometheusProcess(const std::filesystem::path& dir, std::uint16_t target) : port_(freePort()) {
        const auto config = dir / "prometheus.yml";
        std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                 "scrape_configs:\n  - job_name: vantorel\n    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << target << "']\n";
        const std::vector<std::string> args{
            "/usr/bin/prometheus", "--config.file=" + config.string(), "--storage.tsdb.path=" + (dir / "tsdb").string(),
            "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
        pid_ = fork();
        if (pid_ == 0) {
            const int log = open((dir / "prometheus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~PrometheusProcess() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The value of an instant query's first series, or nothing (yet).
    std::optional<double> query(const std::string& expression) const {
        std::string encoded;
        for (unsigned char c : expression) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += std::isalnum(c) || c == '_' ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        try {
            auto reply = httpRequest(port_, "GET", "/api/v1/query?query=" + encoded);
            if (reply.status != 200) return std::nullopt;
            const auto result = reply.json().at("data").at("result").as_array();
            if (result.empty()) return std::nullopt;
            return std::stod(std::string(result[0].at("value").as_array()[1].as_string()));
        } catch (const std::exception&) {
            return std::nullopt;  // not listening yet
        }
    }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

TEST_F(ServerOperationsTest, PrometheusScrapesASession) {
    startServer(operatorConfig());
    PrometheusProcess prometheus(dir_, server_->metricsPort());
    auto s = openSession();
    // Frames flow until Prometheus has scraped them (its scrapes come every second).
    std::optional<double> relayed, helpers, dropped;
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::uint64_t tag = 1;
    while (std::chrono::steady_clock::now() < until) {
        relayKeyframe(s, tag++);
        relayed = prometheus.query(R"(vantorel_relayed_frames_total{channel="video",job="vantorel"})");
        helpers = prometheus.query("vantorel_helpers_connected");
        dropped = prometheus.query(R"(vantorel_dropped_frames_total{reason="queue_budget"})");
        if (relayed && *relayed > 0 && helpers && dropped) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(relayed) << "Prometheus never had the series";
    EXPECT_GT(*relayed, 0);
    EXPECT_EQ(helpers.value_or(-1), 1);
    EXPECT_TRUE(dropped.has_value());
    // The histogram as Prometheus reads it: a quantile over its buckets.
    EXPECT_TRUE(prometheus.query("histogram_quantile(0.99, vantorel_helper_queue_delay_seconds_bucket)").has_value());
    EXPECT_EQ(prometheus.query(R"(up{job="vantorel"})").value_or(0), 1);
}

TEST_F(ServerOperationsTest, AdminSocketListsAndEndsRooms) {
    auto config = operatorConfig();
    config.adminSocket = (dir_ / "admin.sock").string();
    startServer(config);
    struct stat info {};
    ASSERT_EQ(::stat(config.adminSocket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600);

    auto s = openSession("alice@example.com");
    relayKeyframe(s, 1);
    const std::string hash = roomHash(s.credentials.roomId);
    const std::string list = adminRequest(config.adminSocket, "rooms");
    EXPECT_NE(list.find(hash), std::string::npos) << list;
    EXPECT_NE(list.find("alice@example.com"), std::string::npos) << list;
    EXPECT_NE(list.find("yes   "), std::string::npos) << list;  // the helper column
    EXPECT_EQ(list.find(s.credentials.roomId), std::string::npos) << "the invite's room identifier is never shown";

    // The command line does the same through the socket.
    const auto [status, output] =
        runWithInput(std::string(VANTOREL_SERVER_EXE) + " rooms --admin-socket " + config.adminSocket, "", dir_);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find(hash), std::string::npos) << output;
    const auto [missing, why] = runWithInput(
        std::string(VANTOREL_SERVER_EXE) + " end-room 000000000000 --admin-socket " + config.adminSocket, "", dir_);
    EXPECT_EQ(missing, 1);
    EXPECT_NE(why.find("no room 000000000000"), std::string::npos) << why;
    EXPECT_THROW(adminRequest(config.adminSocket, "reboot"), std::runtime_error);

    EXPECT_EQ(adminRequest(config.adminSocket, "end-room " + hash), "room " + hash + " ended\n");
    s.control->readType("ended");
    EXPECT_EQ(s.control->waitClosed().first, 1000);
    EXPECT_EQ(server_->rooms().size(), 0u);

    EXPECT_NE(adminRequest(config.adminSocket, "drain").find("draining"), std::string::npos);
    EXPECT_TRUE(server_->draining());
    EXPECT_TRUE(server_->drainFinished());  // no room left to wait for
}

// The logs of a whole session (sign-in with a wrong and a right password, the
// code exchange, a session with chat and an end), plain and JSON: every secret
// the session used is absent.
TEST_F(ServerOperationsTest, SecretsNeverReachTheLog) {
    for (const auto format : {LogFormat::plain, LogFormat::json}) {
        SCOPED_TRACE(format == LogFormat::json ? "json" : "plain");
        const auto logPath = dir_ / (format == LogFormat::json ? "json.log" : "plain.log");
        auto config = defaultConfig();
        config.development = false;
        config.databasePath = (dir_ / (format == LogFormat::json ? "json.sqlite3" : "plain.sqlite3")).string();
        const std::string password = "correct-horse-battery-staple";
        const std::string wrongPassword = "wrong-pony-staple-battery";
        AccountStore::open(config.databasePath, {}, Room::wallClockMs, 1)
            ->setAccount("carol@example.com", PasswordHash::make(password, 1000));
        configureLog(format, true);
        // The server writes to standard error: point it at a file for the session.
        const int saved = dup(STDERR_FILENO);
        const int file = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDERR_FILENO);
        std::vector<std::string> secrets{password, wrongPassword, testVerifier};
        try {
            startServer(config);
            EXPECT_THROW(signInCode("carol@example.com", wrongPassword), std::runtime_error);
            const std::string code = signInCode("carol@example.com", password);
            json::object exchange{{"code", code}, {"verifier", testVerifier}};
            auto reply = httpRequest(port(), "POST", "/api/account/device/token",
                                     {{"Content-Type", "application/json"}}, json::serialize(exchange));
            const std::string token(reply.json().at("token").as_string());
            auto credentials = createSession(token);
            auto control = hostSocket(credentials, "control", "client-secret-1");
            auto helper = helperSocket(credentials);
            control->sendJson(chatMessage("m1", "text", "hi"));
            helper->readType("message");
            control->sendJson(json::object{{"type", "end"}});
            control->readType("ended");
            helper->readType("ended");
            server_->stop();
            server_.reset();
            // The room's log label is its first 6 characters, never more of it.
            secrets.insert(secrets.end(), {code, token, credentials.roomId.substr(0, 8), credentials.hostToken,
                                           credentials.helperToken, "#room=", "token="});
        } catch (...) {
            dup2(saved, STDERR_FILENO);
            throw;
        }
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(file);
        configureLog(LogFormat::plain, false);

        std::ifstream in(logPath);
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(log.find("sign-in refused for carol@example.com"), std::string::npos) << log;
        EXPECT_NE(log.find("host ended the session"), std::string::npos) << log;
        for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
        if (format == LogFormat::json) {
            std::istringstream lines(log);
            std::string line;
            int roomEvents = 0;
            while (std::getline(lines, line)) {
                const auto o = json::parse(line).as_object();  // every line one object
                EXPECT_TRUE(o.contains("time") && o.contains("level") && o.contains("event") && o.contains("message"))
                    << line;
                if (o.contains("room")) ++roomEvents;
            }
            EXPECT_GE(roomEvents, 4);  // created, host, helper, ended
            EXPECT_NE(log.find(R"("event":"room_created")"), std::string::npos);
            EXPECT_NE(log.find(R"("peer":"127.0.0.1")"), std::string::npos);  // asked for here
        } else {
            EXPECT_NE(log.find("from 127.0.0.1"), std::string::npos);
        }
    }
}

// A datagram socket standing in for systemd's NOTIFY_SOCKET.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path[0] == '@') {
            std::memcpy(address.sun_path + 1, path.data() + 1, path.size() - 1);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size()));
        } else {
            std::memcpy(address.sun_path, path.data(), path.size());
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
    }
    ~NotifySocket() {
        ::close(fd_);
        if (path_[0] != '@') ::unlink(path_.c_str());
    }
    // The next datagram, or "" after `timeout`.
    std::string next(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return {};
        char buffer[4096];
        const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // Datagrams until one contains `wanted`; false after `timeout`.
    bool waitFor(const std::string& wanted, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (next(left).find(wanted) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string path_;
    int fd_ = -1;
};

TEST_F(ServerOperationsTest, NotifiesSystemdReadyWatchdogAndStopping) {
    {
        // Both address forms systemd uses.
        NotifySocket abstractSocket("@vantorel-notify-test-" + std::to_string(::getpid()));
        ::setenv("NOTIFY_SOCKET", ("@vantorel-notify-test-" + std::to_string(::getpid())).c_str(), 1);
        EXPECT_TRUE(sdNotify("STATUS=abstract"));
        EXPECT_EQ(abstractSocket.next(5s), "STATUS=abstract");
    }
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(sdNotify("READY=1"));
    ::setenv("WATCHDOG_USEC", "250000", 1);
    ::setenv("WATCHDOG_PID", std::to_string(::getpid() + 1).c_str(), 1);
    EXPECT_FALSE(sdWatchdogInterval().has_value()) << "meant for another process";
    ::unsetenv("WATCHDOG_PID");
    EXPECT_EQ(sdWatchdogInterval(), std::chrono::microseconds(250000));

    // The real executable, as systemd runs it with Type=notify and WatchdogSec.
    const std::string path = (dir_ / "notify.sock").string();
    NotifySocket systemd(path);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
    ServerProcess process;
    try {
        process.start(VANTOREL_SERVER_EXE, VANTOREL_WEB_ROOT, {});
    } catch (...) {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
        throw;
    }
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    EXPECT_TRUE(systemd.waitFor("READY=1", 10s));
    EXPECT_TRUE(systemd.waitFor("WATCHDOG=1", 5s));
    EXPECT_TRUE(systemd.waitFor("WATCHDOG=1", 5s)) << "the watchdog keeps coming";
    process.signal(SIGTERM);
    EXPECT_TRUE(systemd.waitFor("STOPPING=1", 10s));
    EXPECT_EQ(process.waitExit(10s), 0);
}

// SIGTERM with --drain-seconds: new hosts are refused at once, the running
// session keeps flowing, then ends when the deadline passes.
TEST(ServerDrainTest, RunningSessionGoesOnUntilTheDeadline) {
    ServerProcess process;
    process.start(VANTOREL_SERVER_EXE, VANTOREL_WEB_ROOT, {"--drain-seconds", "3"});
    const auto port = process.port();
    const std::string token = deviceToken(port);
    const auto credentials = createSessionOn(port, token);
    auto control = hostSocketOn(port, credentials, "control", "client-1");
    auto helper = helperSocketOn(port, credentials);
    ASSERT_EQ(relayChatFor(*control, *helper, 50ms, 3, 5s), 3);

    const auto drained = std::chrono::steady_clock::now();
    process.signal(SIGTERM);
    // The refusal comes once the signal is handled.
    HttpReply refused;
    const auto until = drained + 10s;
    do {
        refused = httpRequest(port, "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
    } while (refused.status == 201 && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.json().at("error").as_string(), "draining");
    // The running session flows meanwhile.
    for (int i = 0; i < 20; ++i) {
        control->sendJson(chatMessage("after-" + std::to_string(i), "text", "still here"));
        EXPECT_EQ(helper->readType("message").at("id").as_string(), "after-" + std::to_string(i));
    }

    control->readType("ended", 15s);
    EXPECT_EQ(control->waitClosed().first, 1000);
    EXPECT_GE(std::chrono::steady_clock::now() - drained, 2900ms) << "ended before the deadline";
    helper->readType("ended", 5s);
    EXPECT_EQ(process.waitExit(10s), 0);
}

}  // namespace
}  // namespace vantorel::server::testing
