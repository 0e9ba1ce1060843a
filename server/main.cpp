// vantorel-server: the reference session server.
//   vantorel-server [serve] [options]      run the server
//   vantorel-server add-account --db FILE --email ADDRESS
//                                           add an account (or set its password);
//                                           the password is read from standard input
//   vantorel-server issue-token --email ADDRESS [--db FILE] [--create]
//                                           print a new device token for an account
//                                           (for hosts that cannot sign in in a browser)
//   vantorel-server revoke-tokens --email ADDRESS [--db FILE]
//                                           end every device token of an account
#include "server/AccountStore.h"
#include "server/PasswordHash.h"
#include "server/Server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#ifndef VANTOREL_WEB_ROOT
#define VANTOREL_WEB_ROOT "server/web"
#endif

using namespace vantorel::server;

namespace {

void usage() {
    std::cerr << "usage:\n"
                 "  vantorel-server [serve] [--listen ADDRESS] [--port N] [--db FILE] [--web-root DIR]\n"
                 "                  [--tls-cert FILE --tls-key FILE] [--origin https://HOST[:PORT]]\n"
                 "                  [--development] [--session-minutes N] [--warning-minutes N]\n"
                 "                  [--max-rooms N] [--max-rooms-per-account N] [--max-connections N]\n"
                 "                  [--max-connections-per-address N] [--request-head-seconds N]\n"
                 "                  [--keep-alive-seconds N] [--token-days N] [--trusted-proxy ADDRESS]\n"
                 "                  [--text-queue-kib N] [--video-queue-kib N] [--video-queue-ms N] [--chat-burst N]\n"
                 "                  [--chat-per-minute N] [--subscription-burst N] [--subscriptions-per-minute N]\n"
                 "                  [--threads N] [--instance ID] [--db-connections N]\n"
                 "      --db takes a SQLite file (the default) or a postgresql://... URL (libpq's form)\n"
                 "  vantorel-server add-account --db FILE --email ADDRESS   (password on standard input)\n"
                 "  vantorel-server issue-token --email ADDRESS [--db FILE] [--create]\n"
                 "      prints a new device token for the account on standard output; --create makes a\n"
                 "      password-less account when there is none (it can then sign in only with tokens)\n"
                 "  vantorel-server revoke-tokens --email ADDRESS [--db FILE]\n"
                 "      ends every device token of the account (its devices must sign in again)\n";
}

long number(const std::string& text, long min, long max) {
    long value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
        throw std::invalid_argument("not a number in range: " + text);
    }
    return value;
}

std::string readPassword() {
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::cerr << "Password: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    return password;
}

std::int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The database as the account commands name it: a PostgreSQL URL may hold a password.
std::string shown(const std::string& db) { return AccountStore::isPostgresUrl(db) ? "the PostgreSQL database" : db; }

// The options every account command takes: --db and --email (checked). `own`
// handles the command's other options and returns false for an unknown one.
struct AccountTarget {
    std::string db = "vantorel-server.sqlite3";
    std::string email;
};

AccountTarget accountTarget(
    const std::vector<std::string>& args,
    const std::function<bool(const std::string&, const std::function<std::string()>&)>& own = {}) {
    AccountTarget target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        const std::function<std::string()> value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--db")
            target.db = value();
        else if (a == "--email")
            target.email = value();
        else if (!own || !own(a, value))
            throw std::invalid_argument("unknown option " + a);
    }
    if (!AccountStore::isValidEmail(target.email)) throw std::invalid_argument("give a valid --email");
    return target;
}

int addAccount(const std::vector<std::string>& args) {
    std::uint32_t iterations = PasswordHash::defaultIterations;
    const auto [db, email] = accountTarget(args, [&](const std::string& a, const std::function<std::string()>& value) {
        if (a != "--iterations") return false;
        iterations = static_cast<std::uint32_t>(number(value(), 1000, 10'000'000));
        return true;
    });
    const std::string password = readPassword();
    const auto store = AccountStore::open(db, {}, wallClockMs, 1);
    store->setAccount(email, PasswordHash::make(password, iterations));
    std::cout << "account " << email << " saved in " << shown(db) << "\n";
    return 0;
}

// The token goes to standard output only (for a pipe into the host's
// --store-token-from-stdin); the database keeps its digest, and nothing is logged.
int issueToken(const std::vector<std::string>& args) {
    bool create = false;
    const auto [db, email] = accountTarget(args, [&](const std::string& a, const std::function<std::string()>&) {
        if (a != "--create") return false;
        create = true;
        return true;
    });
    const auto store = AccountStore::open(db, {}, wallClockMs, 1);
    std::int64_t accountId = 0;
    if (auto account = store->findAccount(email)) {
        accountId = account->id;
    } else if (create) {
        accountId = store->ensureDevelopmentAccount(email);
    } else {
        std::cerr << "vantorel-server: no account " << email << " in " << shown(db)
                  << " (add it with add-account, or pass --create)\n";
        return 1;
    }
    const std::string token = store->issueDeviceToken(accountId);
    std::cout << token << "\n" << std::flush;
    if (!std::cout) {
        std::cerr << "vantorel-server: could not write the token\n";
        return 1;
    }
    std::cerr << "device token issued for " << email << "\n";
    return 0;
}

int revokeTokens(const std::vector<std::string>& args) {
    const auto [db, email] = accountTarget(args);
    const auto store = AccountStore::open(db, {}, wallClockMs, 1);
    const auto account = store->findAccount(email);
    if (!account) {
        std::cerr << "vantorel-server: no account " << email << " in " << shown(db) << "\n";
        return 1;
    }
    const auto revoked = store->revokeDeviceTokens(account->id);
    std::cout << revoked << " device token" << (revoked == 1 ? "" : "s") << " of " << email << " revoked\n";
    return 0;
}

// The helper page's files: the installed ones beside the program (<prefix>/share/... for
// <prefix>/bin/vantorel-server), else those of the source tree it was built from.
std::string defaultWebRoot() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed = program.parent_path().parent_path() / VANTOREL_INSTALLED_WEB_ROOT;
        if (std::filesystem::is_directory(installed, ec)) return installed.lexically_normal().string();
    }
    return VANTOREL_WEB_ROOT;
}

int serve(const std::vector<std::string>& args) {
    ServerConfig config;
    config.webRoot = defaultWebRoot();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        if (a == "--listen")
            config.listenAddress = value();
        else if (a == "--port")
            config.port = static_cast<std::uint16_t>(number(value(), 0, 65535));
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
            config.limits.sessionLifetime = std::chrono::minutes(number(value(), 1, 24 * 60));
        else if (a == "--warning-minutes")
            config.limits.warningThreshold = std::chrono::minutes(number(value(), 0, 24 * 60));
        else if (a == "--max-rooms")
            config.limits.maxRooms = static_cast<std::size_t>(number(value(), 1, 100000));
        else if (a == "--max-rooms-per-account")
            config.limits.maxRoomsPerAccount = static_cast<std::size_t>(number(value(), 1, 100000));
        else if (a == "--text-queue-kib")
            config.limits.maxQueuedTextBytes = static_cast<std::size_t>(number(value(), 1024, 1 << 20)) * 1024;
        else if (a == "--video-queue-kib")
            config.limits.helperVideoQueueBytes = static_cast<std::size_t>(number(value(), 2049, 1 << 20)) * 1024;
        else if (a == "--video-queue-ms")
            config.limits.helperVideoQueueAge = std::chrono::milliseconds(number(value(), 0, 60000));
        else if (a == "--chat-burst")
            config.limits.chatBurst = static_cast<std::size_t>(number(value(), 1, 100000));
        else if (a == "--chat-per-minute")
            config.limits.chatPerSecond = static_cast<double>(number(value(), 1, 1000000)) / 60;
        else if (a == "--subscription-burst")
            config.limits.subscriptionBurst = static_cast<std::size_t>(number(value(), 1, 100000));
        else if (a == "--subscriptions-per-minute")
            config.limits.subscriptionPerSecond = static_cast<double>(number(value(), 1, 1000000)) / 60;
        else if (a == "--threads")
            config.threads = static_cast<unsigned>(number(value(), 1, 256));
        else if (a == "--instance")
            config.instanceId = value();
        else if (a == "--db-connections")
            config.databaseConnections = static_cast<unsigned>(number(value(), 1, 64));
        else if (a == "--max-connections")
            config.limits.maxConnections = static_cast<std::size_t>(number(value(), 1, 1'000'000));
        else if (a == "--max-connections-per-address")
            config.limits.maxConnectionsPerAddress = static_cast<std::size_t>(number(value(), 1, 1'000'000));
        else if (a == "--request-head-seconds")
            config.limits.requestHeadTimeout = std::chrono::seconds(number(value(), 1, 300));
        else if (a == "--keep-alive-seconds")
            config.limits.keepAliveTimeout = std::chrono::seconds(number(value(), 1, 300));
        else if (a == "--token-days")
            config.limits.deviceTokenLifetimeMs = number(value(), 0, 36500) * 24LL * 3'600'000;
        else
            throw std::invalid_argument("unknown option " + a);
    }
    // The glass benchmark's side-by-side run of the former relay: 3 frames, no
    // age bound and the fixed 256 KiB send buffer towards the helper instead of
    // the small unsent limit. Not an operator setting.
    if (const char* old = std::getenv("VANTOREL_BENCH_OLD_MEDIA"); old && std::string_view(old) == "1") {
        config.limits.helperVideoQueue = 3;
        config.limits.helperVideoQueueAge = std::chrono::milliseconds(0);
        config.limits.helperUnsentBytes = 0;
    }
    Server server(config);
    server.start();
    const std::string base = server.localUrl();
    std::cout << "Vantorel session server" << (config.development ? " (development mode)" : "") << "\n"
              << "  server address: " << base << "/\n"
              << "  sign-in page:   " << base << "/account?challenge=...&port=...\n"
              << "  helper page:    " << base << "/assist#room=...&token=...\n"
              << "  page files:     " << config.webRoot << "\n"
              << std::flush;
    boost::asio::io_context signals;
    boost::asio::signal_set set(signals, SIGINT, SIGTERM);
    set.async_wait([](const boost::system::error_code&, int) {});
    signals.run();
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
            usage();
            return 0;
        }
        if (!args.empty() && args[0] == "add-account") return addAccount({args.begin() + 1, args.end()});
        if (!args.empty() && args[0] == "issue-token") return issueToken({args.begin() + 1, args.end()});
        if (!args.empty() && args[0] == "revoke-tokens") return revokeTokens({args.begin() + 1, args.end()});
        if (!args.empty() && args[0] == "serve") args.erase(args.begin());
        return serve(args);
    } catch (const std::exception& error) {
        std::cerr << "vantorel-server: " << error.what() << "\n";
        usage();
        return 2;
    }
}
