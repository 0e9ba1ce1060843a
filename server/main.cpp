// vantorel-server: the reference session server.
//   vantorel-server serve [options]        run the server
//   vantorel-server add-account --db FILE --email ADDRESS
//                                           add an account (or set its password);
//                                           the password is read from standard input
//   vantorel-server issue-token --email ADDRESS [--db FILE] [--create]
//                                           print a new device token for an account
//                                           (for hosts that cannot sign in in a browser)
//   vantorel-server revoke-tokens --email ADDRESS [--db FILE]
//                                           end every device token of an account
//   vantorel-server rooms | end-room ROOM | drain [--admin-socket PATH]
//                                           a running server's rooms, through its local socket
#include "server/AccountStore.h"
#include "server/AdminSocket.h"
#include "server/Log.h"
#include "server/PasswordHash.h"
#include "server/SdNotify.h"
#include "server/Server.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#ifndef VANTOREL_WEB_ROOT
// Used when the build defines no path of its own. It is relative, so defaultWebRoot() then returns
// a folder that is looked up from the working directory of the process.
#define VANTOREL_WEB_ROOT "server/web"
#endif

using namespace vantorel::server;

namespace {

// A command line the server cannot act on: said in one line, with a pointer to --help.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// adminCommand() uses this path when no --admin-socket is given. helpText spells the same path out
// by hand, so the two have to change together.
constexpr const char* defaultAdminSocket = "/run/vantorel-server/admin.sock";

// The ranges here are written by hand and repeat the bounds that serve() passes to whole(): "2049
// KiB or more" for --video-queue-kib is whole(2049, 1 << 20) there. Change a bound in both places.
// serve() leaves a config field alone when its option is absent, so the defaults named here have
// to match what ServerConfig starts with.
constexpr const char* helpText =
    "vantorel-server: the Vantorel session server. It signs hosts in, relays a host's screen, sound\n"
    "and chat to the helper's web page, and serves that page.\n"
    "\n"
    "Usage:\n"
    "  vantorel-server serve [OPTION...]       run the server until SIGINT or SIGTERM\n"
    "  vantorel-server add-account --email ADDRESS [--db FILE]\n"
    "                                           add an account or set its password (read from\n"
    "                                           standard input)\n"
    "  vantorel-server issue-token --email ADDRESS [--db FILE] [--create]\n"
    "                                           print a new device token for the account on standard\n"
    "                                           output; --create makes a password-less account when\n"
    "                                           there is none (it then signs in only with tokens)\n"
    "  vantorel-server revoke-tokens --email ADDRESS [--db FILE]\n"
    "                                           end every device token of the account\n"
    "  vantorel-server rooms [--admin-socket PATH]\n"
    "                                           list the running server's rooms (age, host, helper,\n"
    "                                           bytes, account)\n"
    "  vantorel-server end-room ROOM [--admin-socket PATH]\n"
    "                                           end one room of the running server (ROOM as the\n"
    "                                           list shows it)\n"
    "  vantorel-server drain [--admin-socket PATH]\n"
    "                                           the running server takes no new sessions, lets the\n"
    "                                           running ones end (at most --drain-seconds), then stops\n"
    "  vantorel-server --help                   this text\n"
    "\n"
    "Where the server listens and what it serves:\n"
    "  --listen ADDRESS     IP address to listen on (default 127.0.0.1). Off loopback the server\n"
    "                       needs TLS and --origin.\n"
    "  --port N             TCP port, 0 to 65535 (default 8080; 0 lets the system pick a free one)\n"
    "  --db FILE|URL        the account database: a SQLite file (default vantorel-server.sqlite3 in\n"
    "                       the current folder, made when missing) or a postgresql://... URL\n"
    "                       (libpq's form). The account commands take it too.\n"
    "  --web-root DIR       folder of the helper page's files (default: the installed ones)\n"
    "  --tls-cert FILE      PEM certificate chain; with --tls-key the server speaks HTTPS\n"
    "  --tls-key FILE       PEM private key of the certificate\n"
    "  --origin URL         the public origin browsers use, https://HOST[:PORT] (required off\n"
    "                       loopback)\n"
    "  --trusted-proxy ADDRESS\n"
    "                       a reverse proxy in front; its X-Real-IP header names the client\n"
    "  --development        anyone signs in with any e-mail address and no password (loopback only)\n"
    "  --threads N          network threads that run the relay, 1 to 256 (default: one per core)\n"
    "  --instance ID        this instance's name among several behind one proxy (1 to 16 letters\n"
    "                       and digits); its rooms start with it\n"
    "  --db-connections N   connections to a PostgreSQL database, 1 to 64 (default 4)\n"
    "\n"
    "Sessions:\n"
    "  --session-minutes N  how long a session lasts, 1 to 1440 (default 60)\n"
    "  --warning-minutes N  the countdown warns this long before the end, 0 to 1440 (default 5)\n"
    "  --token-days N       device tokens stop working N days after issue, 0 to 36500 (default 0:\n"
    "                       never)\n"
    "\n"
    "Limits:\n"
    "  --max-rooms N        live sessions on the server (default 256)\n"
    "  --max-rooms-per-account N\n"
    "                       live sessions of one account (default 8)\n"
    "  --max-connections N  open connections in all (default 1024)\n"
    "  --max-connections-per-address N\n"
    "                       open connections from one client address (default 64)\n"
    "  --request-head-seconds N\n"
    "                       time for an HTTP request's head, 1 to 300 (default 10)\n"
    "  --keep-alive-seconds N\n"
    "                       quiet time allowed between requests on one connection, 1 to 300\n"
    "                       (default 5)\n"
    "  --text-queue-kib N   texts waiting for one socket, 1024 KiB or more (default 4096)\n"
    "  --video-queue-kib N  video waiting for one helper, 2049 KiB or more (default 6144)\n"
    "  --video-queue-ms N   video that waited this long for one helper restarts at the next key\n"
    "                       frame, 0 to 60000 (0: no age bound; default 400)\n"
    "  --chat-burst N       chat messages the host or the helper of a session may send at once,\n"
    "                       across reconnections (default 50)\n"
    "  --chat-per-minute N  chat messages per minute after the burst (default 600)\n"
    "  --subscription-burst N\n"
    "                       helper video subscription changes at once (default 5)\n"
    "  --subscriptions-per-minute N\n"
    "                       subscription changes per minute after the burst (default 60)\n"
    "  --helper-join-burst N\n"
    "                       helper joins of one session at once (default 10)\n"
    "  --helper-joins-per-minute N\n"
    "                       helper joins of one session per minute after the burst (default 12)\n"
    "  --pointer-burst N    the helper's pointer and ink messages at once (default 120)\n"
    "  --pointer-per-second N\n"
    "                       those messages per second after the burst, 1 to 10000 (default 60)\n"
    "  --control-burst N    the helper's remote-control input messages at once (default 120)\n"
    "  --control-per-second N\n"
    "                       those messages per second after the burst, 1 to 10000 (default 60)\n"
    "  --control-request-burst N\n"
    "                       the helper's requests for remote control at once, 1 to 100 (default 3;\n"
    "                       then one per 10 s)\n"
    "\n"
    "Operating:\n"
    "  --metrics-listen ADDRESS:PORT\n"
    "                       serve Prometheus metrics, /healthz and /readyz there (plain HTTP, never\n"
    "                       the public address; default: off)\n"
    "  --log-format plain|json\n"
    "                       one line per event as text (default) or as a JSON object\n"
    "  --log-addresses      name client addresses in the log (default: not)\n"
    "  --drain-seconds N    on SIGTERM or drain, running sessions may go on this long, 0 to 604800\n"
    "                       (default 0: stop at once)\n"
    "  --admin-socket PATH  the local socket of rooms, end-room and drain (default\n"
    "                       /run/vantorel-server/admin.sock)\n"
    "\n"
    "For benchmarks only:\n"
    "  --bench-old-media    relay video to the helper as the server did before it followed the\n"
    "                       link (3 frames, no age bound, a 256 KiB send buffer); never in service\n"
    "\n"
    "Exit codes: 0 done; 1 failed (the message says why); 2 a command line it cannot follow;\n"
    "3 the account database cannot be opened, set up or written.\n";

// Goes to standard output because it is printed only on request; usage errors go to standard error
// in main().
void usage() { std::cout << helpText; }

// The value of `option` as a whole number from `min` to `max`.
long number(const std::string& option, const std::string& text, long min, long max) {
    // from_chars ignores the locale, skips no leading blanks and accepts no plus sign, so " 80"
    // and "+80" are both refused.
    long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer has to reach the end of the text, or "80x" would pass as 80. Empty text and
    // a number too large for long set ec, which is tested first, so a value that was never parsed
    // is not compared with the range.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
        throw UsageError(option + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                         ", not \"" + text + "\"");
    }
    return value;
}

// Reads one line from standard input. On a terminal it prompts and hides the typing; from a pipe
// or a file it takes the first line silently, so scripts can feed the password in.
std::string readPassword() {
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        // The prompt goes to standard error, which keeps it out of redirected standard output; the
        // flush shows it before the read blocks.
        std::cerr << "Password: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Only the echo bit is cleared in the copy. The terminal stays in line mode, so backspace
        // still works and getline receives a finished line.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty) {
        // Terminal settings outlive the process: without this the user's shell would go on without
        // echo.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter key was not echoed either, so the line break is written here to keep the next
        // output off the prompt's line.
        std::cerr << "\n";
    }
    return password;
}

// The clock that the account commands hand to AccountStore::open. It counts from the system
// clock's epoch, so values from different runs can be compared; a steady clock has an arbitrary
// zero that may change at a reboot.
std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The database as the account commands name it: a PostgreSQL URL may hold a password.
std::string shown(const std::string& db) { return AccountStore::isPostgresUrl(db) ? "the PostgreSQL database" : db; }

// The options every account command takes: --db and --email (checked). `own`
// handles the command's other options and returns false for an unknown one.
struct AccountTarget {
    // Relative, so an account command reaches the server's own file only when it runs in the same
    // folder or is given --db.
    std::string db = "vantorel-server.sqlite3";
    // accountTarget() returns only after this has passed AccountStore::isValidEmail, so the
    // commands use it without a check of their own.
    std::string email;
};

// Walks the arguments once; when an option is repeated, the last one wins. `own` sees only what
// the shared options did not match. It is tested before the call because calling an empty
// std::function throws, and revokeTokens() passes none.
AccountTarget accountTarget(
    const std::vector<std::string>& args,
    const std::function<bool(const std::string&, const std::function<std::string()>&)>& own = {}) {
    AccountTarget target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // Takes the option's value by moving the loop's own index. With {"--db", "x.db",
        // "--email", ...} the call at i = 0 moves i to 1 and returns "x.db", and the loop goes on
        // at 2. Each call consumes one argument, so it may be called only for an option that has a
        // value, and once. `a` still names the option afterwards, since it refers to the element
        // and not to the index.
        const std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--db")
            target.db = value();
        else if (a == "--email")
            target.email = value();
        else if (!own || !own(a, value))
            throw UsageError("unknown option " + a);
    }
    // Checked after the loop, so the options may come in any order and a repeated --email is
    // judged by its last value.
    if (!AccountStore::isValidEmail(target.email)) throw UsageError("give a valid --email");
    return target;
}

// The command line is checked in full before the password is asked for, so a mistyped option is
// reported before the user types a secret. The database is opened last.
int addAccount(const std::vector<std::string>& args) {
    std::uint32_t iterations = PasswordHash::defaultIterations;
    const auto [db, email] = accountTarget(args, [&](const std::string& a, const std::function<std::string()>& value) {
        if (a != "--iterations") return false;
        // The upper bound fits in 32 bits, so the cast loses nothing.
        iterations = static_cast<std::uint32_t>(number(a, value(), 1000, 10'000'000));
        return true;
    });
    const std::string password = readPassword();
    const auto store = AccountStore::open(db, {}, wallClockMs, 1);
    // The store receives only what PasswordHash::make returns; the password itself goes no further
    // than this function.
    store->setAccount(email, PasswordHash::make(password, iterations));
    std::cout << "account " << email << " saved in " << shown(db) << "\n";
    return 0;
}

// The token goes to standard output only (for a pipe into the host's
// --store-token-from-stdin); the database keeps its digest, and nothing is logged.
int issueToken(const std::vector<std::string>& args) {
    bool create = false;
    // --create is a bare flag, so the value callback is left unused: calling it would swallow the
    // next option.
    const auto [db, email] = accountTarget(args, [&](const std::string& a, const std::function<std::string()>&) {
        if (a != "--create") return false;
        create = true;
        return true;
    });
    const auto store = AccountStore::open(db, {}, wallClockMs, 1);
    std::int64_t accountId = 0;
    // The lookup comes first, so --create makes no difference for an account that already exists:
    // its own id is used.
    if (auto account = store->findAccount(email)) {
        accountId = account->id;
    } else if (create) {
        accountId = store->ensureDevelopmentAccount(email);
    } else {
        // Standard output stays empty on this path, so a program reading the token through a pipe
        // gets nothing it could mistake for one.
        std::cerr << "vantorel-server: no account " << email << " in " << shown(db)
                  << " (add it with add-account, or pass --create)\n";
        return 1;
    }
    const std::string token = store->issueDeviceToken(accountId);
    // Flushed before the stream is tested: a closed pipe or a full disk may show only when the
    // buffer is written out, and without the flush the command could return 0 although the token
    // never arrived.
    std::cout << token << "\n" << std::flush;
    if (!std::cout) {
        std::cerr << "vantorel-server: could not write the token\n";
        return 1;
    }
    // The confirmation goes to standard error, so that standard output holds the token and its
    // line break alone.
    std::cerr << "device token issued for " << email << "\n";
    return 0;
}

// Passes no `own` handler, so options other than --db and --email are usage errors. An unknown
// account fails with 1, while a known account with nothing to revoke still succeeds and reports
// the count.
int revokeTokens(const std::vector<std::string>& args) {
    const auto [db, email] = accountTarget(args);
    const auto store = AccountStore::open(db, {}, wallClockMs, 1);
    const auto account = store->findAccount(email);
    if (!account) {
        std::cerr << "vantorel-server: no account " << email << " in " << shown(db) << "\n";
        return 1;
    }
    const auto revoked = store->revokeDeviceTokens(account->id);
    // Only 1 takes the singular: "1 device token", but "0 device tokens" and "2 device tokens".
    std::cout << revoked << " device token" << (revoked == 1 ? "" : "s") << " of " << email << " revoked\n";
    return 0;
}

// rooms, end-room ROOM, drain: sent to the running server's local socket.
int adminCommand(const std::string& command, const std::vector<std::string>& args) {
    std::string socket = defaultAdminSocket;
    std::string room;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // With nothing after it, --admin-socket matches neither this branch nor the next, which
        // refuses a leading dash, and ends as a usage error.
        if (args[i] == "--admin-socket" && i + 1 < args.size()) {
            socket = args[++i];
        } else if (command == "end-room" && room.empty() && !args[i].starts_with("-")) {
            // Only end-room takes a bare word, and only one. A second word, or a word after rooms
            // or drain, falls through to the usage error.
            room = args[i];
        } else {
            throw UsageError("unknown option " + args[i]);
        }
    }
    if (command == "end-room" && room.empty()) throw UsageError("give the room to end");
    // The usage errors above are thrown outside this block and still reach main(), which returns 2
    // for them. A failed request is reported here and returns 1.
    try {
        // The request is the bare command, or for end-room the command, one space and the room, as
        // in "end-room R1". The reply is printed as it comes.
        std::cout << adminRequest(socket, command == "end-room" ? command + " " + room : command) << std::flush;
    } catch (const std::runtime_error& error) {
        std::cerr << "vantorel-server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

// The helper page's files: the installed ones beside the program (<prefix>/share/... for
// <prefix>/bin/vantorel-server), else those of the source tree it was built from.
std::string defaultWebRoot() {
    // The calls below take an error_code, so a system without /proc, or an unreadable path, leads
    // to the fallback instead of an exception.
    std::error_code ec;
    // The link names the running program's file itself, whatever the working directory or PATH was
    // when it was started.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // The first parent_path() drops the file name and the second drops bin:
        // /usr/local/bin/vantorel-server gives /usr/local, and the installed folder is appended to
        // that.
        const std::filesystem::path installed = program.parent_path().parent_path() / VANTOREL_INSTALLED_WEB_ROOT;
        if (std::filesystem::is_directory(installed, ec)) return installed.lexically_normal().string();
    }
    return VANTOREL_WEB_ROOT;
}

// Runs in stages: options into the config, validation, start, the printed addresses, then a
// control loop on the calling thread that waits for the end. Returns 0 after a stop or a finished
// drain; every failure on the way leaves as an exception that main() turns into an exit code.
int serve(const std::vector<std::string>& args) {
    ServerConfig config;
    LogFormat logFormat = LogFormat::plain;
    bool logAddresses = false;
    // Set before the options are read, so that --web-root replaces it.
    config.webRoot = defaultWebRoot();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // Advances the loop index as in accountTarget(): each call consumes one argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        // Reads the value and checks its range in one step. The casts in the chain below rely on
        // these bounds: 0 to 65535, for example, is exactly what the 16-bit port can hold.
        const auto whole = [&](long min, long max) { return number(a, value(), min, max); };
        // Units are converted as the options are read. KiB become bytes (2049 gives 2,098,176),
        // rates per minute become rates per second (600 gives 10.0), and days become milliseconds:
        // 30 days are 2,592,000,000, more than 32 bits hold, hence the 24LL. Options may come in
        // any order and the last one wins, so rules that link several of them cannot be checked
        // here and wait for validate().
        if (a == "--listen")
            config.listenAddress = value();
        else if (a == "--port")
            config.port = static_cast<std::uint16_t>(whole(0, 65535));
        else if (a == "--db")
            config.databasePath = value();
        else if (a == "--web-root")
            config.webRoot = value();
        else if (a == "--tls-cert")
            config.tlsCertificate = value();
        else if (a == "--tls-key")
            config.tlsKey = value();
        else if (a == "--origin")
            config.origin = value();
        else if (a == "--trusted-proxy")
            config.trustedProxy = value();
        else if (a == "--development")
            config.development = true;
        else if (a == "--session-minutes")
            config.limits.sessionLifetime = std::chrono::minutes(whole(1, 24 * 60));
        else if (a == "--warning-minutes")
            config.limits.warningThreshold = std::chrono::minutes(whole(0, 24 * 60));
        else if (a == "--max-rooms")
            config.limits.maxRooms = static_cast<std::size_t>(whole(1, 100000));
        else if (a == "--max-rooms-per-account")
            config.limits.maxRoomsPerAccount = static_cast<std::size_t>(whole(1, 100000));
        else if (a == "--text-queue-kib")
            config.limits.maxQueuedTextBytes = static_cast<std::size_t>(whole(1024, 1 << 20)) * 1024;
        else if (a == "--video-queue-kib")
            config.limits.helperVideoQueueBytes = static_cast<std::size_t>(whole(2049, 1 << 20)) * 1024;
        else if (a == "--video-queue-ms")
            config.limits.helperVideoQueueAge = std::chrono::milliseconds(whole(0, 60000));
        else if (a == "--chat-burst")
            config.limits.chatBurst = static_cast<std::size_t>(whole(1, 100000));
        else if (a == "--chat-per-minute")
            config.limits.chatPerSecond = static_cast<double>(whole(1, 1000000)) / 60;
        else if (a == "--subscription-burst")
            config.limits.subscriptionBurst = static_cast<std::size_t>(whole(1, 100000));
        else if (a == "--subscriptions-per-minute")
            config.limits.subscriptionPerSecond = static_cast<double>(whole(1, 1000000)) / 60;
        else if (a == "--helper-join-burst")
            config.limits.helperJoinBurst = static_cast<std::size_t>(whole(1, 1000000));
        else if (a == "--helper-joins-per-minute")
            config.limits.helperJoinsPerSecond = static_cast<double>(whole(1, 1000000)) / 60;
        else if (a == "--pointer-burst")
            config.limits.pointerBurst = static_cast<std::size_t>(whole(1, 100000));
        else if (a == "--pointer-per-second")
            config.limits.pointerPerSecond = static_cast<double>(whole(1, 10000));
        else if (a == "--control-burst")
            config.limits.controlBurst = static_cast<std::size_t>(whole(1, 100000));
        else if (a == "--control-per-second")
            config.limits.controlPerSecond = static_cast<double>(whole(1, 10000));
        else if (a == "--control-request-burst")
            config.limits.controlRequestBurst = static_cast<std::size_t>(whole(1, 100));
        else if (a == "--threads")
            config.threads = static_cast<unsigned>(whole(1, 256));
        else if (a == "--instance")
            config.instanceId = value();
        else if (a == "--db-connections")
            config.databaseConnections = static_cast<unsigned>(whole(1, 64));
        else if (a == "--max-connections")
            config.limits.maxConnections = static_cast<std::size_t>(whole(1, 1'000'000));
        else if (a == "--max-connections-per-address")
            config.limits.maxConnectionsPerAddress = static_cast<std::size_t>(whole(1, 1'000'000));
        else if (a == "--request-head-seconds")
            config.limits.requestHeadTimeout = std::chrono::seconds(whole(1, 300));
        else if (a == "--keep-alive-seconds")
            config.limits.keepAliveTimeout = std::chrono::seconds(whole(1, 300));
        else if (a == "--token-days")
            config.limits.deviceTokenLifetimeMs = whole(0, 36500) * 24LL * 3'600'000;
        else if (a == "--metrics-listen")
            try {
                std::tie(config.metricsAddress, config.metricsPort) = parseListenAddress(value());
            } catch (const std::invalid_argument& error) {
                // Thrown again as a UsageError so that main() points to --help and returns 2; a
                // plain invalid_argument would end in its general handler and return 1.
                throw UsageError(std::string("--metrics-listen: ") + error.what());
            }
        else if (a == "--log-format") {
            // Kept in a variable because a second value() call would take the next argument.
            const auto format = value();
            if (format != "plain" && format != "json") throw UsageError("--log-format is plain or json");
            logFormat = format == "json" ? LogFormat::json : LogFormat::plain;
        } else if (a == "--log-addresses")
            logAddresses = true;
        else if (a == "--drain-seconds")
            config.drainTime = std::chrono::seconds(whole(0, 7 * 24 * 3600));
        else if (a == "--admin-socket")
            config.adminSocket = value();
        else if (a == "--bench-old-media") {
            // The former relay towards the helper, for the benchmarks' side-by-side runs: 3
            // frames, no age bound, the fixed 256 KiB send buffer instead of the small unsent
            // limit. Not an operator setting.
            config.limits.helperVideoQueue = 3;
            // Order matters here as well: a --video-queue-ms further along the command line
            // replaces this zero, while an earlier one is overwritten by it.
            config.limits.helperVideoQueueAge = std::chrono::milliseconds(0);
            config.limits.helperUnsentBytes = 0;
        } else
            throw UsageError("unknown option " + a);
    }
    try {
        // Runs once the loop is done, when the config holds its final values. Its invalid_argument
        // becomes a UsageError for the same reason as in --metrics-listen.
        config.validate();
    } catch (const std::invalid_argument& error) {
        throw UsageError(error.what());
    }
    // Done before the Server exists, so that whatever it logs already follows the chosen format.
    configureLog(logFormat, logAddresses);
    // The watchdog's proof that the network threads turn: set on one of them.
    std::atomic<std::chrono::steady_clock::rep> networkTurned{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    // Declared after networkTurned on purpose. The watchdog tasks posted to the network threads
    // write to that variable by reference, and locals are destroyed in reverse order, so the
    // server goes first, also when an exception leaves this function.
    Server server(config);
    try {
        server.start();
    } catch (const boost::system::system_error& error) {
        // Start errors are rewritten with the address and port, since the system's own text names
        // neither. They become runtime_errors, so main() returns 1 for them and not the 2 of a
        // usage error.
        const std::string where = config.listenAddress + " port " + std::to_string(config.port);
        if (error.code() == boost::asio::error::address_in_use) {
            throw std::runtime_error("cannot listen on " + where +
                                     ": another program already listens there (a vantorel-server started "
                                     "before?); stop it or choose another --port");
        }
        if (error.code() == boost::asio::error::access_denied) {
            throw std::runtime_error("cannot listen on " + where + ": not allowed (ports below 1024 need privileges)");
        }
        throw std::runtime_error("cannot listen on " + where + ": " + error.code().message());
    }
    // Asked of the started server and not built from the config: with --port 0 the system picks
    // the port, and it is known only once the server listens.
    const std::string base = server.localUrl();
    std::cout << "Vantorel session server" << (config.development ? " (development mode)" : "") << "\n"
              << "  server address: " << base << "/\n"
              << "  sign-in page:   " << base << "/account?challenge=...&port=...\n"
              << "  helper page:    " << base << "/assist#room=...&token=...\n";
    // Zero stands for no metrics listener, and the line is then left out.
    if (server.metricsPort() != 0) std::cout << "  metrics:        port " << server.metricsPort() << "\n";
    // The flush matters when the output goes to a pipe or a file, where these lines could
    // otherwise sit in the buffer for as long as the server runs.
    std::cout << "  page files:     " << config.webRoot << "\n" << std::flush;
    // Sent only after start() has succeeded, so a service manager that waits for READY=1 does not
    // start dependent services before this one listens.
    sdNotify("READY=1\nSTATUS=serving " + base);

    // SIGTERM (or the drain command) drains: no new rooms, the running ones go
    // on until they end or --drain-seconds pass. SIGINT, or a second SIGTERM, stops at once.
    boost::asio::io_context control;
    // The control loop has its own context, run by this thread alone. The signal and tick handlers
    // therefore never overlap, and toldStopping and nextWatchdog need no lock.
    boost::asio::signal_set signals(control, SIGINT, SIGTERM);
    // A std::function, since the handler has to call it by name to wait again. The captures are
    // references to locals, which is sound because the handlers run only inside control.run()
    // below.
    std::function<void()> awaitSignal = [&] {
        signals.async_wait([&](const boost::system::error_code& ec, int signal) {
            // An error means that the wait was cancelled, not that a signal came.
            if (ec) return;
            // The first SIGTERM finds draining() false, starts the drain and waits again; the
            // second finds it true and stops. After a drain started by the admin command, the very
            // first SIGTERM already stops at once.
            if (signal == SIGINT || server.draining()) {
                control.stop();
                return;
            }
            server.drain();
            // One async_wait delivers one signal, so without this call a second SIGTERM or a later
            // SIGINT would have no effect during the drain.
            awaitSignal();
        });
    };
    awaitSignal();
    // Empty when no watchdog is asked for; the tick then skips the whole watchdog part.
    const auto watchdog = sdWatchdogInterval();
    // Starts as already due, so the first ping does not wait for half an interval.
    auto nextWatchdog = std::chrono::steady_clock::now();
    // Keeps the stopping notice to a single one, whether the tick sends it during a drain or the
    // code after the loop does.
    bool toldStopping = false;
    boost::asio::steady_timer tick(control);
    // Runs about every 100 ms and polls the server's state, because a drain can begin without a
    // signal, through the admin command. It tells the service manager about the drain, ends the
    // loop when the drain is over, and feeds the watchdog.
    std::function<void()> onTick = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (server.draining() && !toldStopping) {
            sdNotify("STOPPING=1\nSTATUS=draining");
            toldStopping = true;
        }
        if (server.drainFinished()) {
            control.stop();
            return;
        }
        if (watchdog) {
            // This tick proves only that the control thread is alive, so a network thread is asked
            // to store the time itself. If those threads hang, the task does not run and the
            // stored time grows old.
            server.postToNetwork(
                [&networkTurned] { networkTurned = std::chrono::steady_clock::now().time_since_epoch().count(); });
            // The task just posted has usually not run yet, so this is normally the time stored
            // after an earlier tick, about 100 ms old on a healthy server.
            const auto turned =
                std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(networkTurned.load()));
            // With a 30 s watchdog, pings go out at least 15 s apart, and only if a network thread
            // ran a task within the last 15 s. Otherwise the ping is withheld, so that the service
            // manager's limit can run out. nextWatchdog stays due meanwhile, so pings resume on
            // the first tick after the threads turn again.
            if (now >= nextWatchdog && now - turned < *watchdog / 2) {
                sdNotify("WATCHDOG=1");
                // Counted from now and not from the old due time, so a late ping is not followed
                // by a burst of others catching up.
                nextWatchdog = now + *watchdog / 2;
            }
        }
        tick.expires_after(std::chrono::milliseconds(100));
        tick.async_wait([&](const boost::system::error_code& ec) {
            // A cancelled wait ends the chain of ticks here.
            if (!ec) onTick();
        });
    };
    // Called directly once: it does the first round at once and arms the timer, which then keeps
    // itself going.
    onTick();
    // Blocks until control.stop(). The pending signal wait and the timer keep the context supplied
    // with work, so it does not return early.
    control.run();
    // A drain has already sent this notice from the tick; only a direct stop still needs it.
    if (!toldStopping) sdNotify("STOPPING=1");
    // Called while the locals that posted network tasks refer to still exist.
    server.stop();
    return 0;
}

}  // namespace

// Picks the command and turns exceptions into the exit codes that the help text lists. The
// handlers are tried in order, so the specific types have to stay above std::exception, which
// would otherwise catch a UsageError and return 1 in place of 2.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // A missing command is an error and not a request for help, so a script that loses its
        // arguments gets exit code 2.
        if (args.empty()) {
            throw UsageError(
                "give a command: serve runs the session server; add-account, issue-token and "
                "revoke-tokens manage accounts; rooms, end-room and drain act on a running server");
        }
        const std::string command = args[0];
        const std::vector<std::string> rest(args.begin() + 1, args.end());
        if (command == "-h" || command == "--help" || command == "help") {
            usage();
            return 0;
        }
        // Looked for before any command runs, so "add-account --help" neither asks for a password
        // nor opens a database. It counts anywhere after the command, even in the place of an
        // option's value.
        if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
            usage();
            return 0;
        }
        if (command == "serve") return serve(rest);
        if (command == "add-account") return addAccount(rest);
        if (command == "issue-token") return issueToken(rest);
        if (command == "revoke-tokens") return revokeTokens(rest);
        if (command == "rooms" || command == "end-room" || command == "drain") return adminCommand(command, rest);
        // Catches a forgotten command: "vantorel-server --port 9000" is answered with the hint
        // "vantorel-server serve --port ...".
        if (command.starts_with("-")) {
            throw UsageError("options come after a command: vantorel-server serve " + command + " ...");
        }
        throw UsageError("unknown command " + command);
    } catch (const UsageError& error) {
        std::cerr << "vantorel-server: " << error.what() << " (see vantorel-server --help)\n";
        return 2;
    } catch (const DatabaseUnavailable& error) {
        std::cerr << "vantorel-server: " << error.what() << "\n";
        // A code of its own lets a script tell a database that cannot be used from other failures,
        // such as an unknown account, which return 1.
        return 3;
    } catch (const std::exception& error) {
        std::cerr << "vantorel-server: " << error.what() << "\n";
        return 1;
    }
}
