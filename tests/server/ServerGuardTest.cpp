// The HTTP side under hostile clients, over real loopback sockets: connection
// caps per client address, slow request heads, idle kept-alive connections and
// TLS handshakes, password guessing and sign-in slots, the sign-in form's
// origin checks, development mode, a locked account database, token
// revocation, the server program's refusals of bad command lines, and the headers of every
// response. A second client address
// (127.0.0.2) plays the well-behaved client that must keep being served.
#include "server/Database.h"
#include "server/PasswordHash.h"
#include "server/SqliteAccountStore.h"
#include "tests/server/RawClient.h"
#include "tests/server/ServerFixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json/serialize.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace vantorel::server::testing {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* otherAddress = "127.0.0.2";

// A complete request: the blank line ends the head. Without a Connection header HTTP/1.1 keeps the
// connection open, which the keep-alive test relies on.
std::string getRoot(std::uint16_t port) {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

class ServerGuard : public ServerFixture {
protected:
    // The sign-in form posted from `source` (empty: 127.0.0.1).
    HttpReply postSignIn(const std::string& email, const std::string& password,
                         std::map<std::string, std::string> headers = {}, const std::string& source = {}) {
        headers["Content-Type"] = "application/x-www-form-urlencoded";
        // The values go in without form encoding, so callers keep to emails and passwords free of
        // characters such as & and +.
        std::string body = std::string("challenge=") + challenge + "&port=5000&email=" + email;
        // An empty password leaves the field out altogether, which is how the tests ask for the
        // development sign-in.
        if (!password.empty()) body += "&password=" + password;
        return httpRequestFrom(source, port(), "POST", "/account", headers, body);
    }
    // Writes to the database file through a store of its own, gone again on return. Tests call it
    // before startServer with the same config, so the server finds the account when it starts. The
    // iterations belong to this one hash and may differ from config.passwordIterations.
    void addAccount(const ServerConfig& config, const std::string& email, const std::string& password,
                    std::uint32_t iterations) {
        SqliteAccountStore store(config.databasePath, {}, [] { return std::int64_t{0}; });
        store.setAccount(email, PasswordHash::make(password, iterations));
    }
    // The probe for a token: the tests read 200 as accepted and 401 as refused.
    HttpReply me(const std::string& token) {
        return httpRequest(port(), "GET", "/api/account/me", {{"Authorization", "Bearer " + token}});
    }
};

TEST_F(ServerGuard, OneAddressCannotHoldEveryConnection) {
    auto config = defaultConfig();
    config.limits.maxConnectionsPerAddress = 3;
    startServer(config);
    std::vector<std::unique_ptr<RawClient>> idle;
    // These clients send nothing; an open connection by itself takes up one of the three places.
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(port()));
    RawClient fourth(port());
    EXPECT_TRUE(fourth.waitClosed(10s)) << "a fourth connection from the same address is closed at once";
    EXPECT_EQ(httpRequestFrom(otherAddress, port(), "GET", "/").status, 200) << "another address is served";

    // A slot that frees up is usable again.
    idle.pop_back();
    // The server learns of the closed socket in its own time, so the first new connection may
    // still be turned away. Each try opens a fresh one, and its end gives the place back before
    // the next try.
    bool served = false;
    const auto deadline = Clock::now() + 10s;
    while (!served && Clock::now() < deadline) {
        RawClient next(port());
        next.send(getRoot(port()));
        served = next.waitReceived("Vantorel session server", 2s);
    }
    EXPECT_TRUE(served);
}

TEST_F(ServerGuard, SlowRequestHeadIsCutOffWhileOthersAreServed) {
    auto config = defaultConfig();
    // Lines arrive about every 100 ms, well inside 300 ms, so a timer restarted by each line would
    // not run out. The test passes only if the limit covers the head as a whole.
    config.limits.requestHeadTimeout = 300ms;  // the whole request keeps its 30 s
    startServer(config);
    RawClient slow(port());
    slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n");
    // One header line every 100 ms: the head never completes.
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 10s) {
        // The result of send is ignored, since the server may have closed the connection already;
        // waitClosed decides.
        slow.send("X-Slow: x\r\n");
        closed = slow.waitClosed(100ms);
        if (!closed) {
            EXPECT_EQ(httpRequestFrom(otherAddress, port(), "GET", "/").status, 200);
        }
    }
    EXPECT_TRUE(closed) << "the server still waits for the head after 10 s";
    // The unfinished head must not have been answered as if it were a request.
    EXPECT_EQ(slow.received().find("200 OK"), std::string::npos);
}

TEST_F(ServerGuard, KeptAliveConnectionIsClosedWhenIdle) {
    auto config = defaultConfig();
    config.limits.keepAliveTimeout = 300ms;
    startServer(config);
    RawClient client(port());
    // Two requests on one connection are served; then the quiet connection is closed.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send(getRoot(port())));
        // A reference, because the predicate below has to see the bytes that arrive while it
        // waits.
        const std::string& text = client.received();
        ASSERT_TRUE(client.waitFor(
            [&] {
                // received() holds the text of both responses, so the count starts from the
                // beginning on each call: one match after the first request, two after the second.
                // The second request is therefore sent only once the first has been answered on
                // the same connection.
                std::size_t count = 0;
                for (auto at = text.find("Vantorel session server"); at != std::string::npos;
                     at = text.find("Vantorel session server", at + 1)) {
                    ++count;
                }
                return count == static_cast<std::size_t>(i + 1);
            },
            10s));
    }
    EXPECT_TRUE(client.waitClosed(10s)) << "an idle kept-alive connection stays open";
}

TEST_F(ServerGuard, PasswordGuessingBacksOffPerAccountAndPerAddress) {
    auto config = defaultConfig();
    // Development mode refuses accounts that have a password, so the password check is reached
    // only with it off.
    config.development = false;
    config.limits.passwordChecks.failuresBeforeBackoff = 3;
    config.limits.passwordChecks.backoff = 60s;
    addAccount(config, "owner@example.com", "right", 1000);
    addAccount(config, "other@example.com", "right", 1000);
    addAccount(config, "third@example.com", "right", 1000);
    startServer(config);
    // Three wrong passwords are answered normally with 401 and use up failuresBeforeBackoff; the
    // fourth attempt is the first to meet the back-off.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(postSignIn("owner@example.com", "guess" + std::to_string(i)).status, 401);
    auto blocked = postSignIn("owner@example.com", "right");
    EXPECT_EQ(blocked.status, 429) << "the right password waits out the back-off too";
    EXPECT_EQ(blocked.header("retry-after"), "60");

    struct Case {
        const char* what;
        const char* email;
        const char* source;
        int status;
    };
    // Failures count against the account and against the address. The first row shares just the
    // account with the guesses, the second just the address, and both are blocked. The third
    // shares neither and gets the 303 redirect of a completed sign-in, so the back-off does not
    // spread to everyone.
    const Case cases[] = {
        {"the guessed account from another address", "owner@example.com", otherAddress, 429},
        {"another account from the guessing address", "other@example.com", "", 429},
        {"another account from another address", "third@example.com", otherAddress, 303},
    };
    for (const auto& c : cases) EXPECT_EQ(postSignIn(c.email, "right", {}, c.source).status, c.status) << c.what;
}

TEST_F(ServerGuard, OneAddressCannotTakeEveryPasswordSlot) {
    auto config = defaultConfig();
    config.development = false;
    config.limits.passwordChecks.failuresBeforeBackoff = 1'000'000;  // only the slots are under test here
    // At 200'000 iterations each check of this account lasts long enough for the twelve threads'
    // requests to overlap. The other account needs 200 times fewer, so its sign-ins are quick once
    // they get a slot.
    addAccount(config, "target@example.com", "right", 200'000);
    addAccount(config, "good@example.com", "right", 1000);
    startServer(config);

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> refusedAtOnce{0};
    // Declared after the flag and the counters, so the threads are joined before the variables
    // they use go away.
    std::vector<std::jthread> attackers;
    for (int i = 0; i < 12; ++i) {
        attackers.emplace_back([&] {
            while (!stop) {
                // The threads only tally statuses, as the mix of 401 and 429 depends on timing;
                // the checks are made on the main thread.
                const int status = postSignIn("target@example.com", "wrong").status;
                ++answered;
                if (status == 429) ++refusedAtOnce;
            }
        });
    }
    // Twelve answers show that the flood is under way. Without this wait the good sign-ins could
    // finish before anyone competes for a slot. The deadline keeps a server that answers nothing
    // from hanging the test here.
    const auto deadline = Clock::now() + 20s;
    while (answered < 12 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(postSignIn("good@example.com", "right", {}, otherAddress).status, 303) << "attempt " << i;
    }
    // The flag has to come first: clear() joins the threads, and their loops end only when they
    // see it. After the join the counters no longer change.
    stop = true;
    attackers.clear();
    // With a million failures allowed before back-off, a 429 in this short run comes from the slot
    // limit.
    EXPECT_GT(refusedAtOnce.load(), 0) << "the attacking address got no per-address refusal";
}

TEST_F(ServerGuard, BehindATrustedProxyTheLimitsApplyToTheClientItNames) {
    auto config = defaultConfig();
    config.development = false;
    config.trustedProxy = "127.0.0.1";
    config.limits.maxConnectionsPerAddress = 2;
    config.limits.passwordChecks.failuresBeforeBackoff = 2;
    config.limits.passwordChecks.backoff = 60s;
    addAccount(config, "a@example.com", "right", 1000);
    addAccount(config, "b@example.com", "right", 1000);
    startServer(config);
    // The proxy's connections carry many clients: they are not capped per address.
    std::vector<std::unique_ptr<RawClient>> idle;
    // Three open connections already exceed the cap of 2, and the request after them is a fourth
    // from the same address.
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(port()));
    EXPECT_EQ(httpRequest(port(), "GET", "/").status, 200);
    // Another address still is.
    std::vector<std::unique_ptr<RawClient>> other;
    // The same cap does hold here: two connections fill it and the third is closed.
    for (int i = 0; i < 2; ++i) other.push_back(std::make_unique<RawClient>(port(), otherAddress));
    RawClient third(port(), otherAddress);
    EXPECT_TRUE(third.waitClosed(10s));

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(postSignIn("a@example.com", "wrong", {{"X-Real-IP", "192.0.2.1"}}).status, 401);
    // Account b has no failures of its own, so this refusal can only follow from the named client.
    // Using account a here would not tell the two counts apart.
    EXPECT_EQ(postSignIn("b@example.com", "right", {{"X-Real-IP", "192.0.2.1"}}).status, 429) << "the guessing client";
    // Same account, same proxy connection address, different X-Real-IP: a count kept on the
    // proxy's address would block this one too.
    EXPECT_EQ(postSignIn("b@example.com", "right", {{"X-Real-IP", "192.0.2.2"}}).status, 303) << "another client";
}

TEST_F(ServerGuard, UnknownAddressesCostAsMuchAsStoredPasswords) {
    auto config = defaultConfig();
    config.development = false;
    config.limits.passwordChecks.failuresBeforeBackoff = 1'000'000;
    ASSERT_EQ(config.passwordIterations, 1000u);  // the server's own default for new hashes is cheap here
    // The stored hash costs 300 times the configured default. That gap lets the test tell whether
    // the work done for an unknown address follows the stored accounts or merely the default.
    addAccount(config, "owner@example.com", "right", 300'000);
    startServer(config);
    // The cost is the CPU time the process spends on the check (the server runs in this
    // process), which the machine's load does not change the way it changes wall-clock time.
    auto cpuSeconds = [] {
        timespec now{};
        // This clock adds up the CPU time of all threads in the process, so it includes the
        // server's hashing as well as the small cost of the test client.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    auto cost = [&](const std::string& email) {
        const double start = cpuSeconds();
        // Both kinds of address must get the same 401, which leaves the cost as the thing to
        // compare. Three rounds make the hashing outweigh the noise of single requests.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(postSignIn(email, "wrong").status, 401);
        return cpuSeconds() - start;
    };
    const double known = cost("owner@example.com");
    // The comparison below is one-sided: if the known address took 0.6 CPU s, the unknown one must
    // take more than 0.3.
    const double unknown = cost("nobody@example.com");
    // The same work, within a margin for the requests themselves (a cheaper dummy hash cost
    // 300 times less).
    EXPECT_GT(unknown, known / 2) << "known " << known << " CPU s, unknown " << unknown << " CPU s";
}

TEST_F(ServerGuard, SignInFormRefusesForeignAndOpaqueOrigins) {
    startServer(defaultConfig());
    const std::string own = "http://127.0.0.1:" + std::to_string(port());
    auto page = httpRequest(port(), "GET", std::string("/account?challenge=") + challenge + "&port=5000");
    // Under a no-referrer policy browsers send Origin: null with a form post, and the table below
    // expects that to be refused. The page would then lock out its own form.
    EXPECT_EQ(page.header("referrer-policy"), "same-origin") << "the page must send its own origin with the form";
    struct Case {
        std::string origin;
        std::string fetchSite;
        int status;
    };
    // A request passes when each of the two headers is either absent or names the server's own
    // page. A good value in one does not make up for a bad one in the other: a null Origin with
    // same-origin fails, and so does the own Origin with cross-site.
    const Case cases[] = {
        {"", "", 303},              // not a browser
        {own, "", 303},             // a browser without fetch metadata
        {own, "same-origin", 303},  // the page itself
        {"null", "", 403},          // any page can send an opaque origin
        {"null", "same-origin", 403},
        {"https://evil.example", "", 403},
        {"", "cross-site", 403},
        {"", "same-site", 403},
        {own, "cross-site", 403},
        {"", "none", 403},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> headers;
        // An empty string in the table means that the header is left out, not that it is sent
        // empty.
        if (!c.origin.empty()) headers["Origin"] = c.origin;
        if (!c.fetchSite.empty()) headers["Sec-Fetch-Site"] = c.fetchSite;
        // The default configuration is in development mode and this address has no stored
        // password, so an accepted form ends in 303 without one.
        auto reply = postSignIn("host@example.com", "", headers);
        EXPECT_EQ(reply.status, c.status) << "Origin '" << c.origin << "', Sec-Fetch-Site '" << c.fetchSite << "'";
    }
    // A rejected email brings the form back in the error page. That page needs the same policy, or
    // the corrected form would be sent with an opaque origin.
    auto rerendered = postSignIn("not-an-address", "", {{"Origin", own}});
    EXPECT_EQ(rerendered.status, 400);
    EXPECT_EQ(rerendered.header("referrer-policy"), "same-origin");
}

TEST_F(ServerGuard, DevelopmentSignInRefusesAccountsThatHaveAPassword) {
    auto config = defaultConfig();
    addAccount(config, "owner@example.com", "right", 1000);
    startServer(config);
    // Development mode signs in an address without proof. For an account with a password that
    // would bypass it, hence the refusal.
    auto refused = postSignIn("owner@example.com", "");
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("has a password"), std::string::npos) << refused.body;
    EXPECT_EQ(postSignIn("owner@example.com", "right").status, 403) << "a password is not a way around it";
    // The same form for an address with no stored password goes through, so the refusal depends on
    // the account and not on the mode alone.
    EXPECT_EQ(postSignIn("new@example.com", "").status, 303);
}

TEST_F(ServerGuard, LockedAccountDatabaseDoesNotStopTheRelay) {
    auto config = defaultConfig();
    // The relay is measured with a chat stream faster than the per-socket chat rate allows.
    config.limits.chatBurst = 1000;
    config.limits.chatPerSecond = 1000;
    startServer(config);
    // Signing in writes to the database, so the token, the session and both sockets are made
    // before the lock is taken.
    const std::string token = deviceToken();
    auto session = createSession(token);
    auto host = hostSocket(session, "control", "client-1");
    auto helper = helperSocket(session);
    host->readType("snapshot");

    // Another connection (an operator command, a backup) holds the write lock.
    // Exchanging a code must write (the code is taken), so it waits for the lock.
    const std::string code = signInCode("host@example.com");
    Database other(config.databasePath);
    // BEGIN IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first
    // write and block nobody yet.
    other.script("BEGIN IMMEDIATE");
    // httpRequest blocks until the answer is in, so it needs a thread of its own.
    // std::launch::async guarantees one; the default policy may put the call off until get(),
    // after the chat has run.
    auto locked = std::async(std::launch::async, [&] {
        return httpRequest(port(), "POST", "/api/account/device/token", {{"Content-Type", "application/json"}},
                           json::serialize(json::object{{"code", code}, {"verifier", verifier}}));
    });

    // Meanwhile chat keeps flowing from host to helper (below the room's 500 messages).
    relayChatFor(*host, *helper, 2s, 400, 2500ms);
    // The request itself gives up with a complete error response.
    auto reply = locked.get();
    // The lock is still held at this point, so the answer means that the server gave up waiting,
    // not that it got its turn.
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.json().at("error").as_string(), "unavailable");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    // Once the lock is released, the token from before must work as usual: the failed exchange
    // leaves no lasting damage.
    other.script("ROLLBACK");
    EXPECT_EQ(me(token).status, 200);
}

// The account database on a small file system of its own (a tmpfs in a mount
// namespace of this test process), filled up once the token exists.
TEST_F(ServerGuard, AFullDiskForTheDatabaseDoesNotStopASessionFromStarting) {
    // The new mount namespace belongs to the calling thread and is inherited by threads it starts
    // later. It therefore has to come before startServer, or the server's threads would not see
    // the tmpfs.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "needs root for a mount namespace: " << std::strerror(errno);
    // Many systems mount the root as shared, and a new namespace keeps that setting. Without
    // making it private, the tmpfs would show up in the host's mounts too.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const auto disk = dir_ / "disk";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0) << std::strerror(errno);
    // A destructor also runs when a failed ASSERT returns early, and it runs before TearDown
    // deletes dir_. MNT_DETACH is needed because the server still has its database open there, and
    // an ordinary unmount would report the file system as busy.
    struct Unmount {
        std::filesystem::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    auto config = defaultConfig();
    config.databasePath = (disk / "accounts.sqlite3").string();
    startServer(config);
    // The token has to be stored while there is still room for it.
    const std::string token = deviceToken();
    ASSERT_EQ(me(token).status, 200);

    // Fill the file system to its last byte.
    const int filler = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'x');
    std::size_t chunk = block.size();
    // Writes whole blocks of 4096 bytes until the disk reports ENOSPC, then single bytes until it
    // does so again. A short write counts as progress and the loop goes on. Any other error ends
    // the test, since the disk would not be known to be full.
    for (;;) {
        const ssize_t n = ::write(filler, block.data(), chunk);
        if (n > 0) continue;
        ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
        if (chunk == 1) break;
        chunk = 1;  // the last partial block
    }
    ::close(filler);
    // A write to the database now fails for real: a new sign-in cannot store its code.
    EXPECT_EQ(postSignIn("other@example.com", "").status, 503);

    // The token's last use cannot be written, but the session starts.
    auto reply = httpRequest(port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(me(token).status, 200);
    // Starting a session despite a failed write must not turn into skipping the token check: one
    // added character is enough for 401.
    EXPECT_EQ(httpRequest(port(), "POST", "/api/sessions", {{"Authorization", "Bearer " + token + "x"}}).status, 401)
        << "an unknown token is still refused";
}

TEST_F(ServerGuard, RevokedTokensStopWorking) {
    auto config = defaultConfig();
    startServer(config);
    // Two tokens of one account and one of another: the command must reach both of the first and
    // leave the third alone.
    const std::string token = deviceToken("host@example.com");
    const std::string second = deviceToken("host@example.com");
    const std::string other = deviceToken("other@example.com");
    ASSERT_EQ(me(token).status, 200);
    // The command is a separate process that changes the same database file. The running server is
    // not told, yet has to refuse the tokens on the next request.
    const std::string command =
        std::string(VANTOREL_SERVER_EXE) + " revoke-tokens --db " + config.databasePath + " --email ";
    // The operator's command, against the running server's database.
    EXPECT_EQ(std::system((command + "host@example.com 2>/dev/null").c_str()), 0);
    EXPECT_EQ(me(token).status, 401);
    EXPECT_EQ(me(second).status, 401);
    EXPECT_EQ(me(other).status, 200);
    // std::system returns a wait status that is 0 only for a normal exit with code 0, so an
    // account that does not exist must be reported as a failure.
    EXPECT_NE(std::system((command + "nobody@example.com 2>/dev/null").c_str()), 0);
}

TEST_F(ServerGuard, ADatabaseThatCannotBeWrittenAtStartIsNamedWithItsOwnExitCode) {
    // A database file the server's user may read but not write (the server runs as
    // nobody here; root may write any file), and one in a folder that does not exist.
    const auto readOnly = dir_ / "read-only.sqlite3";
    { SqliteAccountStore store(readOnly.string(), {}, [] { return std::int64_t{0}; }); }
    // The other user needs read and search permission on the directory to reach the file at all.
    // Without it the server would fail to open the database, which is the second case and not the
    // first.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    // Takes away the write permission of the owner as well, leaving the file readable by everyone.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
    // setpriv runs the first case under another user id, because root ignores the file's mode. The
    // second case needs no such change: a folder that does not exist stops root too.
    const struct {
        std::string asUser;
        std::filesystem::path db;
        std::string says;
    } cases[] = {
        {"setpriv --reuid=65534 --regid=65534 --clear-groups ", readOnly, "read-only for this user"},
        {"", dir_ / "missing" / "db.sqlite3", "cannot open database"},
    };
    for (const auto& c : cases) {
        // The shell opens this file before it starts setpriv, so the redirect works although the
        // other user may not write in the directory.
        const auto err = dir_ / "stderr.txt";
        const std::string command = c.asUser + VANTOREL_SERVER_EXE + " serve --port 0 --development --db " +
                                    c.db.string() + " --web-root " + VANTOREL_WEB_ROOT + " >/dev/null 2>" +
                                    err.string();
        const int status = std::system(command.c_str());
        // The exit code is defined only for a normal exit, so a program ended by a signal stops
        // the test here.
        ASSERT_TRUE(WIFEXITED(status)) << command;
        // Code 3 keeps this failure apart from the 2 of a bad command line and the 1 of a port
        // already taken, which other tests here expect.
        EXPECT_EQ(WEXITSTATUS(status), 3) << command;
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("the account database cannot be used"), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("usage:"), std::string::npos) << text;
    }
}

// The server program run with `arguments` from a folder of its own: its exit code and what it
// wrote to standard error. The folder shows whether it made a database.
struct CommandResult {
    // Stays -1 when the shell cannot be started, and is set to -1 when it ends by a signal, so
    // neither looks like a real exit code.
    int exitCode = -1;
    std::string errors;
    bool madeFiles = false;
};
CommandResult runServerCommand(const std::string& arguments) {
    // The process id keeps test programs running at the same time apart. Within one process the
    // calls follow each other, and each removes the folder at its end.
    const auto folder = std::filesystem::temp_directory_path() / ("vantorel-server-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The order of the redirects matters: standard error first takes over the pipe, then standard
    // output is sent away. The other way round both would be discarded. With /dev/null as input
    // the program cannot wait for the terminal.
    const std::string command =
        "cd '" + folder.string() + "' && " + VANTOREL_SERVER_EXE + " " + arguments + " 2>&1 >/dev/null </dev/null";
    CommandResult result;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> chunk{};
        // Reads until the end of the stream before pclose, so the program cannot get stuck on a
        // full pipe while the test waits for it to finish.
        while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe))
            result.errors.append(chunk.data(), got);
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Checked after pclose has waited for the command and before the folder is deleted.
    result.madeFiles = !std::filesystem::is_empty(folder);
    std::filesystem::remove_all(folder);
    return result;
}

// Each refusal is one line that names what is wrong (no usage text, no source location), and
// nothing starts: no database appears.
TEST(ServerCommandLine, RefusalsAreOneLineAndStartNothing) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* says;
    };
    // All rows expect exit code 2. The port is tried on both sides of its range: 70000 lies above
    // 65535 and is quoted back, while -1 must be read as the value of --port and not as another
    // option.
    const Case cases[] = {
        {"", 2, "give a command: serve runs the session server"},
        {"--port 8080", 2, "options come after a command: vantorel-server serve --port"},
        {"serve --port 70000", 2, "--port takes a whole number from 0 to 65535, not \"70000\""},
        {"serve --port -1", 2, "--port takes a whole number from 0 to 65535"},
        {"serve --session-minutes x", 2, "--session-minutes takes a whole number from 1 to 1440"},
        {"serve --port", 2, "--port needs a value"},
        {"serve --bogus", 2, "unknown option --bogus"},
        {"serve --listen 0.0.0.0 --development", 2, "plain HTTP is allowed only on a loopback address"},
        {"bogus", 2, "unknown command bogus"},
        {"issue-token --email nope", 2, "give a valid --email"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandResult result = runServerCommand(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.errors.find(c.says), std::string::npos) << result.errors;
        // The text above is searched for as a part of the output, so extra lines would pass
        // unnoticed; counting the newlines catches them.
        EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
        EXPECT_FALSE(result.madeFiles);
    }
}

TEST(ServerCommandLine, HelpDescribesEveryOption) {
    const std::string command = std::string(VANTOREL_SERVER_EXE) + " --help";
    std::string help;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk{};
        while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) help.append(chunk.data(), got);
        EXPECT_EQ(::pclose(pipe), 0);
    }
    // Every option the server reads, each followed by words on its line or the next.
    for (const char* option : {"--listen",
                               "--port",
                               "--db",
                               "--web-root",
                               "--tls-cert",
                               "--tls-key",
                               "--origin",
                               "--trusted-proxy",
                               "--development",
                               "--threads",
                               "--instance",
                               "--db-connections",
                               "--session-minutes",
                               "--warning-minutes",
                               "--token-days",
                               "--max-rooms",
                               "--max-rooms-per-account",
                               "--max-connections",
                               "--max-connections-per-address",
                               "--request-head-seconds",
                               "--keep-alive-seconds",
                               "--text-queue-kib",
                               "--video-queue-kib",
                               "--chat-burst",
                               "--chat-per-minute",
                               "--subscription-burst",
                               "--subscriptions-per-minute",
                               "--helper-join-burst",
                               "--helper-joins-per-minute",
                               "--bench-old-media"}) {
        SCOPED_TRACE(option);
        // The newline and two spaces in front match an entry and not a mention inside a sentence.
        // The space behind keeps --max-connections from matching --max-connections-per-address.
        const auto at = help.find(std::string("\n  ") + option + " ");
        ASSERT_NE(at, std::string::npos) << help;
        // Starts one past the match, because the match itself begins with a newline.
        const auto lineEnd = help.find('\n', at + 1);
        // The 3 skips the newline and the two spaces. With at 100, --db (4 characters) and lineEnd
        // 130, the rest starts at 107 and is 23 characters long, ending just before the newline.
        std::string described = help.substr(at + 3 + std::strlen(option), lineEnd - at - 3 - std::strlen(option));
        // Nothing but capitals, spaces, bars and dots means that the line holds only a placeholder
        // for the value, so the description is taken from the next line.
        if (described.find_first_not_of(" ABCDEFGHIJKLMNOPQRSTUVWXYZ|.") == std::string::npos) {
            described = help.substr(lineEnd + 1, help.find('\n', lineEnd + 1) - lineEnd - 1);
        }
        // Four spaces stand for a handful of words, enough to tell a description from a bare
        // label.
        EXPECT_GE(std::count(described.begin(), described.end(), ' '), 4) << "no description: " << described;
    }
}

TEST_F(ServerGuard, ASecondServerOnTheSamePortSaysSoInOneLine) {
    startServer(defaultConfig());
    // Takes the port that the fixture's server already listens on. The database path is relative
    // and lands in the command's own folder, so the two servers share nothing but the port.
    const CommandResult result = runServerCommand("serve --development --port " + std::to_string(port()) +
                                                  " --db second.sqlite3 --web-root " + VANTOREL_WEB_ROOT);
    EXPECT_EQ(result.exitCode, 1);
    // Compares the whole output and not a part of it, so any further line or a usage text would
    // fail the test.
    EXPECT_EQ(result.errors, "vantorel-server: cannot listen on 127.0.0.1 port " + std::to_string(port()) +
                                 ": another program already listens there (a vantorel-server started before?); "
                                 "stop it or choose another --port\n");
}

TEST_F(ServerGuard, EveryResponseCarriesTheSecurityHeaders) {
    startServer(defaultConfig());
    const std::string own = "http://127.0.0.1:" + std::to_string(port());
    // A complete WebSocket handshake, so that the last two rows are refused for their origin or
    // path and not for a header they lack.
    const std::map<std::string, std::string> upgrade{{"Connection", "Upgrade"},
                                                     {"Upgrade", "websocket"},
                                                     {"Sec-WebSocket-Version", "13"},
                                                     {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    auto withOrigin = upgrade;
    withOrigin["Origin"] = "https://evil.example";
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;
        std::string body;
        int status;
    };
    // Covers pages, a redirect and refusals for many different reasons, because an error answer
    // can easily be built on a path that skips the common headers. The two oversized rows send a
    // header of 9000 bytes and a body of 71,680 bytes.
    const Case cases[] = {
        {"root", "GET", "/", {}, "", 200},
        {"helper page", "GET", "/assist", {}, "", 200},
        {"script", "GET", "/web/helper.js", {}, "", 200},
        {"sign-in page", "GET", std::string("/account?challenge=") + challenge + "&port=5000", {}, "", 200},
        {"redirect",
         "POST",
         "/account",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         std::string("challenge=") + challenge + "&port=5000&email=a@b.c",
         303},
        {"bad link", "GET", "/account?x=1", {}, "", 400},
        {"unknown path", "GET", "/nope", {}, "", 404},
        {"wrong method", "GET", "/api/sessions", {}, "", 405},
        {"foreign host", "GET", "/", {{"Host", "evil.example"}}, "", 400},
        {"no token", "POST", "/api/sessions", {}, "", 401},
        {"wrong type", "POST", "/api/account/device/token", {{"Content-Type", "text/plain"}}, "{}", 415},
        {"head too large", "GET", "/", {{"X-Big", std::string(9000, 'a')}}, "", 400},
        {"body too large", "POST", "/account", {}, std::string(70 * 1024, 'a'), 400},
        {"foreign form", "POST", "/account", {{"Origin", "null"}}, "", 403},
        {"socket from a foreign page", "GET", "/ws/room/helper", withOrigin, "", 403},
        {"socket to nowhere", "GET", "/ws/room/elsewhere", upgrade, "", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = httpRequest(port(), c.method, c.target, c.headers, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("cache-control"), "no-store");
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(reply.header("x-frame-options"), "DENY");
        // These two are checked for presence only; the exact referrer policy of the sign-in page
        // has a test of its own.
        EXPECT_FALSE(reply.header("referrer-policy").empty());
        EXPECT_FALSE(reply.header("content-security-policy").empty());
        // Browsers ignore this header over plain HTTP. The TLS test below expects it on its
        // responses.
        EXPECT_TRUE(reply.header("strict-transport-security").empty()) << "no HSTS over plain HTTP";
    }
}

TEST(ServerGuardTls, HandshakeIsBoundedInTimeAndResponsesAskForHttps) {
    const auto dir = std::filesystem::temp_directory_path() / ("vantorel-tls-guard-" + std::to_string(::getpid()));
    ServerConfig config = tlsTestConfig(dir);
    config.limits.tlsHandshakeTimeout = 300ms;
    Server server(config);
    server.start();

    // Connects over TCP and sends no byte, so the handshake limit of 300 ms has to end the
    // connection.
    RawClient silent(server.port());
    EXPECT_TRUE(silent.waitClosed(10s)) << "a connection that never starts its handshake stays open";

    namespace beast = boost::beast;
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // The certificate is self-signed, so it is its own root: loading it as trusted lets the client
    // verify the server in earnest.
    tls.load_verify_file(*config.tlsCertificate);
    tls.set_verify_mode(asio::ssl::verify_peer);
    for (const std::string target : {"/", "/nope", "/api/account/me"}) {
        SCOPED_TRACE(target);
        asio::ssl::stream<beast::tcp_stream> stream(io, tls);
        // verify_peer alone checks the chain and not whom the certificate is for. The expected
        // name has to be set before the handshake.
        SSL_set1_host(stream.native_handle(), "127.0.0.1");
        // The TCP connection is made on the layer beneath TLS; the handshake then runs over it.
        beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), server.port()});
        stream.handshake(asio::ssl::stream_base::client);
        beast::http::request<beast::http::string_body> request{beast::http::verb::get, target, 11};
        request.set(beast::http::field::host, "127.0.0.1:" + std::to_string(server.port()));
        beast::http::write(stream, request);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> response;
        beast::http::read(stream, buffer, response);
        // Expected alike on a page, an unknown path and an API call without a token. The value is
        // 365 days in seconds: 365 times 86,400.
        EXPECT_EQ(response["Strict-Transport-Security"], "max-age=31536000");
    }
    // Stopped before the directory goes, since the database and the certificate files are in it.
    server.stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantorel::server::testing
