/*
 * Tests browser sign-in over real loopback sockets, with the test itself playing the browser and
 * the server that redeems codes. In most callback tests CallbackRun drives BrowserLogin::callback
 * on a thread of its own, while blocking RawClient sockets on the test thread send raw HTTP to the
 * port read from the opened page's URL. Results come back through promises: first the URL, then
 * the redeemed code or the failure. The signIn tests run on a single io_context and thread
 * instead, so FollowingBrowser, which plays the browser there, has to be a coroutine too.
 */
#include "app/signin/BrowserLogin.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "app/signin/CallbackRequest.h"
#include "app/signin/FakeBrowserOpener.h"
#include "app/signin/LoginError.h"
#include "core/models/CoreError.h"
#include "core/models/ErrorText.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vantorel::BrowserLogin;
using vantorel::CallbackRequest;
using vantorel::LoginError;

namespace {

using Outcome = CallbackRequest::Outcome;
// Expected replies come from the same CallbackRequest::answer the tests compare against elsewhere,
// so the literal texts checked further down are what pins the wording of the first two.
const std::string ok = CallbackRequest::answer(Outcome::signedIn, "host@example.com");
const std::string refused = CallbackRequest::answer(Outcome::invalid);
const std::string notAccepted = CallbackRequest::answer(Outcome::refused);
// Fixed here so that a test can build a matching callback without parsing the URL first.
// CallbackRun passes the same value to BrowserLogin::callback.
constexpr const char* state = "STATE-0123456789abcdefghijklmnopqrstuvwxyzAB";

// A blocking TCP client on plain POSIX sockets, with a generous time limit on
// every wait so a fault shows as a failure rather than a hang.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* address = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &to.sin_addr);
        // A failed connect is not a test failure here: some tests expect it and look at
        // connectError(). errno is saved at once, before another call can overwrite it.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        connectError_ = connected_ ? 0 : errno;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    int connectError() const { return connectError_; }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, so the loop drops what was taken and goes on.
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test program.
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;  // the server may close early; the reply tells
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Closes only the sending half: the server sees end of input, while this side can still read a
    // reply.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }

    // Everything the server sends until it closes (a reset counts as a close).
    std::string readToEnd(std::chrono::milliseconds limit = 30s) {
        std::string out;
        // The limit covers the whole read, not each wait: every round polls only for the time
        // left, so a server that trickles bytes cannot stretch it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                // Marks that the test gave up, with whatever had arrived so far returned. An empty
                // string alone is ambiguous, so tests that expect an unanswered close also check
                // timedOut().
                timedOut_ = true;
                return out;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // True when nothing has arrived and the connection is still open after `wait`.
    bool quietFor(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        // poll returns 0 only when the time ran out with no event. A close by the server also
        // makes the socket readable, so it gives false just as arriving data does.
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
    }
    bool timedOut() const { return timedOut_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    int connectError_ = 0;
    bool timedOut_ = false;
};

std::string request(std::uint16_t port, std::string_view target = "/callback?code=abc&state=" + std::string(state),
                    std::string_view method = "GET") {
    // With the defaults this is a complete, acceptable callback carrying code "abc" and the
    // expected state. The Host line must name the listener's own port, which is why the port is a
    // parameter.
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: test\r\n\r\n";
}

// Runs BrowserLogin::callback on its own io_context thread, like the app's main executor.
class CallbackRun {
public:
    // The stand-in server accepts every code but "refused-..." (none) and
    // "unreachable-..." (fails as a server that cannot be asked), and names
    // host@example.com; the result is "token-" and the code.
    explicit CallbackRun(std::chrono::nanoseconds timeout = 120s, bool browserAccepts = true,
                         std::chrono::nanoseconds readDeadline = vantorel::CallbackListener::defaultReadDeadline)
        : server_("https://vantorel.example") {
        // Runs on the io_ thread. Setting the promise is what lets url() and port() on the test
        // thread continue, and the return value tells the sign-in whether the browser took the
        // page.
        auto open = [this, browserAccepts](const std::string& url) {
            ++opened_;
            url_.set_value(url);
            return browserAccepts;
        };
        auto redeem = [this](std::string code) -> asio::awaitable<BrowserLogin::Redemption> {
            // Counted before the outcome is chosen, so waitRedeemed() can return while a "slow-"
            // code is still being held.
            ++redeemed_;
            if (code.starts_with("refused-")) co_return BrowserLogin::Redemption{};
            if (code.starts_with("unreachable-")) throw vantorel::CoreError::http(503);
            if (code.starts_with("slow-")) {
                // Until release(), or until the sign-in is cancelled.
                co_await hold_.async_wait(asio::as_tuple(asio::use_awaitable));
                // The wait ends with the same error whether release() cancelled the timer or the
                // sign-in was cancelled, and as_tuple keeps that error from being thrown. The
                // coroutine's cancellation state tells the two apart: set means throw, unset means
                // go on and accept the code.
                const auto cancelled = co_await asio::this_coro::cancellation_state;
                if (cancelled.cancelled() != asio::cancellation_type::none) throw vantorel::Cancelled();
            }
            co_return BrowserLogin::Redemption{"token-" + code, "host@example.com"};
        };
        // The slot ties cancel_ to the whole coroutine, so one emit reaches whatever it is waiting
        // for at that moment. The completion handler fills result_ exactly once, with the
        // exception or the code.
        asio::co_spawn(io_, BrowserLogin::callback(server_, "CHALLENGE", state, timeout, open, redeem, readDeadline),
                       asio::bind_cancellation_slot(cancel_.slot(), [this](std::exception_ptr e, std::string code) {
                           if (e)
                               result_.set_exception(e);
                           else
                               result_.set_value(std::move(code));
                       }));
        // Started after co_spawn, so run() finds work waiting and does not return at once.
        thread_ = std::jthread([this] { io_.run(); });
    }
    // After result() the thread is already joined and nothing is left to do. Otherwise the sign-in
    // is cancelled first, because joining alone would wait until it ended by itself, by default up
    // to 120 s.
    ~CallbackRun() {
        if (thread_.joinable()) {
            cancel();
            thread_.join();
        }
    }

    std::string url() {
        EXPECT_EQ(urlFuture_.wait_for(30s), std::future_status::ready);
        return urlFuture_.get();
    }
    std::uint16_t port() {
        const std::string page = url();
        // "&port=" is six characters long, so `at` is the first digit and the number runs to the
        // next '&'. In "...&port=40000&state=..." the piece cut out is "40000".
        const auto at = page.find("&port=") + 6;
        return static_cast<std::uint16_t>(std::stoi(page.substr(at, page.find('&', at) - at)));
    }
    void cancel() {
        // A cancellation_signal is not thread-safe, so the emit is posted to the thread that runs
        // the coroutine.
        asio::post(io_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
    }
    // The code, or the failure as an exception.
    std::string result() {
        // A promise gives out its future only once, so call result() at most once per run. Joining
        // before get() means the io_ thread has finished by the time the caller looks at the
        // counters or at a rethrown failure.
        auto future = result_.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        thread_.join();
        return future.get();
    }
    int opened() const { return opened_; }
    int redeemed() const { return redeemed_; }
    // Waits (at most 30 s) until `n` codes have gone to the stand-in server.
    bool waitRedeemed(int n) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (redeemed_ < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // Read again after the loop, so the answer is right whether the loop ended by count or by
        // time.
        return redeemed_ >= n;
    }
    // Lets the "slow-" redemptions finish.
    void release() {
        // Cancelling a timer ends only waits that have already begun, so call waitRedeemed()
        // first. The count rises just before the wait starts, but both run in one go on the io_
        // thread, so this posted handler cannot slip in between.
        asio::post(io_, [this] { hold_.cancel(); });
    }

private:
    vantorel::ServerAddress server_;
    asio::io_context io_;
    // Set to the end of time: it never fires by itself and serves only as something to wait on
    // until it is cancelled.
    asio::steady_timer hold_{io_, asio::steady_timer::time_point::max()};
    asio::cancellation_signal cancel_;
    std::promise<std::string> url_;
    // Shared because url() may be called several times, also through port(), and a plain future
    // can be read only once.
    std::shared_future<std::string> urlFuture_ = url_.get_future().share();
    std::promise<std::string> result_;
    // A plain int written on the io_ thread; read it only after result() has joined that thread.
    // redeemed_ is atomic because tests poll it while the thread runs.
    int opened_ = 0;
    std::atomic<int> redeemed_ = 0;
    // Declared last, so the members its thread uses are constructed before it and destroyed after
    // it.
    std::jthread thread_;
};

// Runs f and hands back what it threw, for checks on the kind or text of the failure. If f returns
// normally the test is marked failed and the result is null.
template <typename F>
std::exception_ptr failureOf(F&& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
}

TEST(BrowserLoginCallback, OpensTheSignInPageWithChallengeAndPortOnlyOnLoopback127001) {
    CallbackRun run;
    const std::string url = run.url();
    const std::uint16_t port = run.port();
    EXPECT_EQ(url,
              "https://vantorel.example/account?challenge=CHALLENGE&port=" + std::to_string(port) + "&state=" + state);
    RawClient other(port, "127.0.0.2");  // also loopback, but not the bound address
    EXPECT_FALSE(other.connected());
    EXPECT_EQ(other.connectError(), ECONNREFUSED);
    run.cancel();
}

TEST(BrowserLoginCallback, ValidRequestYieldsTheRedeemedCodeNamesTheAccountAndClosesTheListener) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    {
        RawClient client(port);
        // Capitalised host line, "+" kept, %20 decoded, state first, bytes after the header ignored.
        client.send("GET /callback?state=" + std::string(state) + "&code=a%2Bb+c%20d HTTP/1.1\r\nHOST: 127.0.0.1:" +
                    std::to_string(port) + "\r\nAccept: */*\r\n\r\nleftover");
        EXPECT_EQ(client.readToEnd(), ok);
    }
    // The code was sent as "a%2Bb+c%20d": %2B becomes '+', the bare '+' stays as it is rather than
    // turning into a space as in form data, and %20 becomes a space. The prefix shows the value is
    // what the redemption returned, not the raw code.
    EXPECT_EQ(run.result(), "token-a+b+c d");
    EXPECT_EQ(ok,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nConnection: "
              "close\r\nContent-Length: 62\r\n\r\nSigned in as host@example.com. Return to Vantorel to continue.");
    // result() has joined the io_ thread, so the sign-in has fully ended before this attempt.
    RawClient late(port);
    EXPECT_FALSE(late.connected()) << "the listener is gone after the first code";
}

TEST(BrowserLoginCallback, RefusedRequestsAreAnswered400AndTheSignInKeepsWaiting) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    const std::string p = std::to_string(port);
    // Cases that alter the request line or the Host line are spelled out from these pieces; the
    // others go through request(), which supplies a correct Host line.
    const std::string host = "Host: 127.0.0.1:" + p + "\r\n";
    const std::string s = std::string("&state=") + state;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Port ^ 1 flips the lowest bit, so it always differs from the real port: 40000 gives 40001.
    // For the state, index 42 holds the 'A' of the final "AB", so replacing it with "C" keeps the
    // length and changes one letter, while substr(0, 42) drops both.
    const Case cases[] = {
        {"host localhost", "GET /callback?code=abc" + s + " HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n"},
        {"two host lines", "GET /callback?code=abc" + s + " HTTP/1.1\r\n" + host + host + "\r\n"},
        {"no host line", "GET /callback?code=abc" + s + " HTTP/1.1\r\n\r\n"},
        {"no space after the colon", "GET /callback?code=abc" + s + " HTTP/1.1\r\nHost:127.0.0.1:" + p + "\r\n\r\n"},
        {"other port",
         "GET /callback?code=abc" + s + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port ^ 1) + "\r\n\r\n"},
        {"POST", request(port, "/callback?code=abc" + s, "POST")},
        {"lower-case get", request(port, "/callback?code=abc" + s, "get")},
        {"trailing slash", request(port, "/callback/?code=abc" + s)},
        {"absolute target", request(port, "http://127.0.0.1:" + p + "/callback?code=abc" + s)},
        {"network-path target", request(port, "//127.0.0.1/callback?code=abc" + s)},
        // Boost.URL 1.81 asserts (aborts unless NDEBUG) parsing this as a URI reference.
        {"scheme and a character outside URLs", request(port, "htp:`")},
        {"no state (a server that does not carry it)", request(port, "/callback?code=abc")},
        {"another state", request(port, "/callback?code=abc&state=1")},
        {"the state with one letter changed",
         request(port, "/callback?code=abc&state=" + std::string(state).replace(42, 1, "C"))},
        {"the state cut short", request(port, "/callback?code=abc&state=" + std::string(state).substr(0, 42))},
        {"empty state", request(port, "/callback?code=abc&state=")},
        {"state twice", request(port, "/callback?code=abc" + s + s)},
        {"a third item", request(port, "/callback?code=abc" + s + "&x=1")},
        {"code twice", request(port, "/callback?code=abc&code=abc")},
        {"empty code", request(port, "/callback?code=" + s)},
        {"code without value", request(port, "/callback?code" + s)},
        {"no query", request(port, "/callback")},
        {"other item name", request(port, "/callback?Code=abc" + s)},
        {"code not UTF-8", request(port, "/callback?code=%FF" + s)},
        {"bad percent escape", request(port, "/callback?code=%zz" + s)},
        {"four request-line pieces", "GET /callback?code=abc" + s + " HTTP/1.1 x\r\n" + host + "\r\n"},
        {"two request-line pieces", "GET /callback?code=abc" + s + "\r\n" + host + "\r\n"},
    };
    // All cases go to the same run, each on a new connection, so every one after the first also
    // shows that the refusal before it left the listener working.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.bytes);
        // The same reply for every case: the sender does not learn which check failed.
        EXPECT_EQ(client.readToEnd(), refused);
    }
    EXPECT_EQ(refused,
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nConnection: "
              "close\r\nContent-Length: 17\r\n\r\nInvalid callback.");
    EXPECT_EQ(run.redeemed(), 0) << "no refused callback reaches the server";

    // Extra spaces in the request line are dropped; the version is not examined.
    RawClient client(port);
    client.send("GET  /callback?code=xyz" + s + "  HTTP/9\r\n" + host + "\r\n");
    EXPECT_EQ(client.readToEnd(), ok);
    EXPECT_EQ(run.result(), "token-xyz");
}

TEST(BrowserLoginCallback, ACodeTheServerRefusesIsAnsweredAndTheSignInGoesOn) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    for (int i = 0; i < 3; ++i) {
        RawClient junk(port);
        junk.send(request(port, "/callback?code=refused-" + std::to_string(i) + "&state=" + state));
        EXPECT_EQ(junk.readToEnd(), notAccepted);
    }
    // The first 24 characters are exactly the status line, so only the status is fixed here, not
    // the wording of the body.
    EXPECT_EQ(notAccepted.substr(0, 24), "HTTP/1.1 400 Bad Request");
    RawClient real(port);
    real.send(request(port, "/callback?code=real&state=" + std::string(state)));
    EXPECT_EQ(real.readToEnd(), ok);
    EXPECT_EQ(run.result(), "token-real");
    // Three refused codes and the real one: unlike a malformed callback, each of these did reach
    // the redemption.
    EXPECT_EQ(run.redeemed(), 4);
}

TEST(BrowserLoginCallback, ASecondCallbackWhileTheFirstIsRedeemedIsToldSoAndDropped) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    RawClient first(port);
    first.send(request(port, "/callback?code=slow-1&state=" + std::string(state)));
    // Makes sure the first code is being redeemed before the second connection is opened;
    // otherwise the second could be the one taken.
    ASSERT_TRUE(run.waitRedeemed(1));
    EXPECT_TRUE(first.quietFor(50ms)) << "the browser waits while the server is asked";
    RawClient second(port);
    second.send(request(port, "/callback?code=other&state=" + std::string(state)));
    EXPECT_EQ(second.readToEnd(), CallbackRequest::answer(Outcome::busy));
    run.release();
    EXPECT_EQ(first.readToEnd(), ok);
    EXPECT_EQ(run.result(), "token-slow-1");
    // The second code is never redeemed, not even after the first has finished.
    EXPECT_EQ(run.redeemed(), 1);
}

TEST(BrowserLoginCallback, CancellingWhileTheServerIsAskedEndsTheRedemptionToo) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    RawClient browser(port);
    browser.send(request(port, "/callback?code=slow-1&state=" + std::string(state)));
    ASSERT_TRUE(run.waitRedeemed(1));
    run.cancel();  // never released: only the cancellation ends the redemption
    const auto failure = failureOf([&] { run.result(); });
    EXPECT_TRUE(vantorel::isCancellation(failure));
    // An empty reply without a timeout means the connection was closed with no answer.
    EXPECT_EQ(browser.readToEnd(), "");
    EXPECT_FALSE(browser.timedOut());
}

// Unlike a refused code, which leaves the sign-in waiting, an exception from the redemption ends
// it. The browser still gets an answer first, and the same exception reaches the caller.
TEST(BrowserLoginCallback, AServerThatCannotBeAskedEndsTheSignInWithItsFailure) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    RawClient client(port);
    client.send(request(port, "/callback?code=unreachable-1&state=" + std::string(state)));
    EXPECT_EQ(client.readToEnd(), CallbackRequest::answer(Outcome::failed));
    const auto failure = failureOf([&] { run.result(); });
    EXPECT_EQ(vantorel::errorDescription(failure), "Server request failed (HTTP 503).");
}

// Tests run as root; a forked child that becomes nobody plays another local user.
// Its exit status is `check`'s result (0 when it holds).
int asNobody(const std::function<int()>& check) {
    // The check reports through its return value because a gtest expectation recorded in the child
    // would be lost with the child's memory. The parent keeps serving, since its io_ thread exists
    // only there.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups first, user last: after setuid the process no longer has the right to change its
        // groups. _exit ends the child without running the exit handlers and destructors copied
        // from the test program. Status 100 means the identity could not be changed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 200 stands for a child that did not exit normally, for example one killed by a signal, so it
    // cannot be mistaken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(BrowserLoginCallback, AForgedCallbackFromAnotherUserIsRefusedAndTheSignInGoesOn) {
    ASSERT_EQ(::geteuid(), 0u) << "needs root to run a process as nobody";
    CallbackRun run;
    const std::uint16_t port = run.port();
    // The port is no secret (any user sees listening sockets); the state is.
    // The other user's own sign-in gave it a real code, and it guesses a state.
    const int forged = asNobody([port] {
        RawClient client(port);
        // 1 means no connection and 2 an answer other than the refusal, so the value printed by
        // the failed expectation shows which step went wrong.
        if (!client.connected()) return 1;
        client.send(request(port, "/callback?code=attacker-code&state=" + std::string(43, 'A')));
        return client.readToEnd() == refused ? 0 : 2;
    });
    EXPECT_EQ(forged, 0);
    EXPECT_EQ(run.redeemed(), 0) << "the forged code never reaches the server";
    RawClient real(port);
    real.send(request(port, "/callback?code=victim-code&state=" + std::string(state)));
    EXPECT_EQ(real.readToEnd(), ok);
    EXPECT_EQ(run.result(), "token-victim-code");
}

TEST(BrowserLoginCallback, IncompleteHeadersAreNeverAnswered) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    {
        SCOPED_TRACE("9000 bytes without an end of header");
        RawClient client(port);
        client.send("GET /callback?code=abc HTTP/1.1\r\nX: " + std::string(9000, 'a'));
        // Closed while the client is still connected and has not finished its header, so it is the
        // amount of data that ends it. A reset, possible when unread bytes remain, also reads as
        // an empty reply.
        EXPECT_EQ(client.readToEnd(), "");
        EXPECT_FALSE(client.timedOut());
    }
    {
        SCOPED_TRACE("peer stops sending before the end of the header");
        RawClient client(port);
        // The part before the state value is 29 characters, so 40 cut the request inside the
        // state, still on the request line.
        client.send(request(port).substr(0, 40));
        client.finishSending();
        EXPECT_EQ(client.readToEnd(), "");
        EXPECT_FALSE(client.timedOut());
    }
    {
        SCOPED_TRACE("a header completed late is answered only then");
        RawClient client(port);
        const std::string whole = request(port, "/callback?code=late&state=" + std::string(state));
        // Leaves out the last CRLF, the empty line that ends the header. All the fields are
        // already there, yet nothing may be answered until it arrives.
        client.send(whole.substr(0, whole.size() - 2));
        EXPECT_TRUE(client.quietFor(300ms));
        client.send("\r\n");
        EXPECT_EQ(client.readToEnd(), ok);
    }
    EXPECT_EQ(run.result(), "token-late");
}

TEST(BrowserLoginCallback, AConnectionSilentPastTheReadDeadlineIsClosedUnanswered) {
    // Only the read deadline is shortened to 200 ms; the sign-in keeps its 120 s, so closing the
    // idle connection must not end the sign-in.
    CallbackRun run(120s, true, 200ms);
    const std::uint16_t port = run.port();
    RawClient idle(port);
    idle.send("GET /callback?code=abc");
    EXPECT_EQ(idle.readToEnd(), "");
    EXPECT_FALSE(idle.timedOut()) << "closed by the listener, not by the test's limit";
    RawClient real(port);
    real.send(request(port));
    EXPECT_EQ(real.readToEnd(), ok);
    EXPECT_EQ(run.result(), "token-abc");
}

TEST(BrowserLoginCallback, SixteenIdleConnectionsDoNotBlockTheRealCallback) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    // Held by pointer because RawClient closes its descriptor when destroyed: copies made as the
    // vector grows would close sockets still in use.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        idle.back()->send("GET /callback");  // stays open, waiting for the rest of its head
    }
    // A new connection makes room by closing the oldest idle one.
    RawClient junk(port);
    // A "refused-" code gets an answer without ending the sign-in, so the test can go on to fill
    // the places again.
    junk.send(request(port, "/callback?code=refused-1&state=" + std::string(state)));
    EXPECT_EQ(junk.readToEnd(), notAccepted);
    // The first one connected is the one given up. Once the junk connection is answered fifteen
    // idle ones remain, and the next line but one brings them back to sixteen.
    EXPECT_EQ(idle[0]->readToEnd(), "");
    EXPECT_FALSE(idle[0]->timedOut());
    idle.push_back(std::make_unique<RawClient>(port));  // sixteen idle again
    idle.back()->send("GET /callback");
    RawClient real(port);
    real.send(request(port, "/callback?code=second&state=" + std::string(state)));
    EXPECT_EQ(real.readToEnd(), ok);
    EXPECT_EQ(run.result(), "token-second");
    EXPECT_FALSE(idle[1]->timedOut());
    for (auto& client : idle) EXPECT_EQ(client->readToEnd(), "") << "closed when the sign-in ended";
}

TEST(BrowserLoginCallback, TimesOutWithItsMessage) {
    CallbackRun run(200ms);
    const auto failure = failureOf([&] { run.result(); });
    EXPECT_EQ(vantorel::errorDescription(failure), "Sign-in timed out. Select Sign in to try again.");
    // The page was opened, so the time ran out while waiting for the callback, not before.
    EXPECT_EQ(run.opened(), 1);
}

TEST(BrowserLoginCallback, BrowserRefusalFailsAtOnce) {
    // The timeout is 120 s but result() waits only 60 s, so passing shows that the failure did not
    // come from the timeout.
    CallbackRun run(120s, false);
    const auto failure = failureOf([&] { run.result(); });
    EXPECT_EQ(vantorel::errorDescription(failure), "Could not open your browser. Select Sign in to retry.");
}

TEST(BrowserLoginCallback, CancellationEndsTheWaitAndClosesOpenConnections) {
    CallbackRun run;
    const std::uint16_t port = run.port();
    RawClient pending(port);
    pending.send("GET /callback?code=abc");
    // Also gives the listener time to accept the connection, so the cancellation has an open one
    // to close.
    EXPECT_TRUE(pending.quietFor(100ms));
    run.cancel();
    const auto failure = failureOf([&] { run.result(); });
    EXPECT_TRUE(vantorel::isCancellation(failure));
    EXPECT_EQ(pending.readToEnd(), "");
    EXPECT_FALSE(pending.timedOut());
}

TEST(BrowserLoginCallback, CalledWhenAlreadyCancelledOpensNothing) {
    asio::io_context io;
    asio::cancellation_signal cancel;
    int opened = 0;
    std::exception_ptr failure;
    auto alreadyCancelled = [&]() -> asio::awaitable<void> {
        // Without this the cancelled coroutine would throw at its next co_await and never get as
        // far as calling BrowserLogin::callback.
        co_await asio::this_coro::throw_if_cancelled(false);
        asio::steady_timer wait(io, 60s);
        co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));  // ended by the cancellation
        auto open = [&](const std::string&) { return ++opened > 0; };
        auto redeem = [](std::string code) -> asio::awaitable<BrowserLogin::Redemption> {
            co_return BrowserLogin::Redemption{code, {}};
        };
        co_await BrowserLogin::callback(vantorel::ServerAddress("https://vantorel.example"), "C", state, 60s, open,
                                        redeem);
    };
    asio::co_spawn(io, alreadyCancelled(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { failure = e; }));
    // Posted after co_spawn, so the coroutine is already waiting on its timer when the signal
    // fires. The 60 s timer then ends early, and callback() is entered with the cancellation state
    // already set.
    asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
    io.run_for(30s);
    EXPECT_TRUE(vantorel::isCancellation(failure));
    EXPECT_EQ(opened, 0);
}

TEST(BrowserLoginVerifier, ChallengeIsS256OfTheVerifier) {
    // RFC 7636, Appendix B.
    EXPECT_EQ(BrowserLogin::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(BrowserLoginVerifier, VerifiersAre43FreshBase64UrlCharacters) {
    const std::string a = BrowserLogin::makeVerifier();
    const std::string b = BrowserLogin::makeVerifier();
    EXPECT_NE(a, b);
    for (const std::string& v : {a, b, BrowserLogin::challenge(a)}) {
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that makes 43
        // base64url characters when no '=' padding is added.
        EXPECT_EQ(v.size(), 43u);
        EXPECT_EQ(v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << v;
    }
}

// A stand-in browser: follows the opened sign-in page, and as the server's page
// would, redirects to the loopback callback with a code naming the challenge.
class FollowingBrowser {
public:
    explicit FollowingBrowser(asio::io_context& io) : io_(io) {}

    void operator()(const std::string& url) {
        const auto page = boost::urls::parse_uri(url).value();
        std::string challenge, port, state;
        for (const auto& param : page.params()) {
            if (param.key == "challenge") challenge = param.value;
            if (param.key == "port") port = param.value;
            if (param.key == "state") state = param.value;
        }
        // Only starts the callback and returns. The opener is called from the sign-in on this same
        // io_context, so blocking here would keep the listener from ever answering. The handler
        // writes to this object, which must therefore outlive the run.
        asio::co_spawn(io_, callBack(challenge, port, state), [this](std::exception_ptr e, std::string reply) {
            failure = e;
            answer = std::move(reply);
        });
    }

    std::string answer;
    std::exception_ptr failure;

private:
    // The parameters are taken by value because the coroutine goes on after operator() and its
    // local strings are gone.
    asio::awaitable<std::string> callBack(std::string challenge, std::string port, std::string state) {
        asio::ip::tcp::socket socket(io_);
        co_await socket.async_connect(
            {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))}, asio::use_awaitable);
        const std::string get = "GET /callback?code=code-" + challenge + "&state=" + state +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAccept: text/html\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(get), asio::use_awaitable);
        std::string reply;
        // Reads until the server closes. End of file arrives as an error code, and as_tuple
        // returns it instead of throwing, so the normal end is not taken for a failure.
        co_await asio::async_read(socket, asio::dynamic_buffer(reply), asio::as_tuple(asio::use_awaitable));
        co_return reply;
    }

    asio::io_context& io_;
};

TEST(BrowserLoginSignIn, ExchangesTheCallbackCodeWithTheVerifier) {
    asio::io_context io;
    FollowingBrowser follow(io);
    vantorel::FakeBrowserOpener browser(true, [&](const std::string& url) { follow(url); });
    std::vector<std::optional<std::string>> updates;
    std::string exchangedCode, exchangedVerifier;
    auto exchange = [&](std::string code, std::string verifier) -> asio::awaitable<std::string> {
        exchangedCode = code;
        exchangedVerifier = verifier;
        co_return "token-" + code;
    };
    std::optional<std::string> token;
    std::exception_ptr failure;
    const vantorel::ServerAddress server("https://vantorel.example/");
    asio::co_spawn(io,
                   BrowserLogin::signIn(
                       server, exchange, [&](const auto& url) { updates.push_back(url); }, browser),
                   [&](std::exception_ptr e, std::string t) {
                       failure = e;
                       if (!e) token = t;
                   });
    // Returns as soon as no work is left; the 60 s is only a limit in case the sign-in hangs.
    io.run_for(60s);

    ASSERT_FALSE(failure) << vantorel::errorDescription(failure);
    ASSERT_EQ(browser.urls().size(), 1u);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], browser.urls()[0]);
    EXPECT_EQ(updates[1], std::nullopt);
    const std::string challenge = BrowserLogin::challenge(exchangedVerifier);
    EXPECT_NE(browser.urls()[0].find("/account?challenge=" + challenge + "&port="), std::string::npos);
    EXPECT_NE(browser.urls()[0].find("&state="), std::string::npos);
    EXPECT_EQ(exchangedCode, "code-" + challenge);
    EXPECT_EQ(token, "token-code-" + challenge);
    EXPECT_EQ(follow.answer, CallbackRequest::answer(Outcome::signedIn)) << "no account without identify";
    EXPECT_EQ(browser.discards(), 1) << "the page is discarded at the end";
}

TEST(BrowserLoginSignIn, TimesOutWithoutCallbackAndNeverExchanges) {
    asio::io_context io;
    vantorel::FakeBrowserOpener browser;  // accepts, but nobody comes back
    bool exchanged = false;
    auto exchange = [&](std::string, std::string) -> asio::awaitable<std::string> {
        exchanged = true;
        co_return "";
    };
    std::vector<std::optional<std::string>> updates;
    std::exception_ptr failure;
    asio::co_spawn(io,
                   BrowserLogin::signIn(
                       vantorel::ServerAddress("https://vantorel.example"), exchange,
                       [&](const auto& url) { updates.push_back(url); }, browser, 250ms),
                   [&](std::exception_ptr e, std::string) { failure = e; });
    io.run_for(60s);
    EXPECT_EQ(vantorel::errorDescription(failure), "Sign-in timed out. Select Sign in to try again.");
    EXPECT_FALSE(exchanged);
    // The single update is the URL. The empty one that follows a successful sign-in does not come
    // here.
    EXPECT_EQ(updates.size(), 1u) << "no update after a failure";
    EXPECT_EQ(browser.discards(), 1) << "the page is discarded after a failure too";
}

}  // namespace
