// Accounts, device tokens and one-time sign-in codes, behind one interface with
// two stores: SQLite (a file, the default for one machine) and PostgreSQL
// (shared by several server instances). Device tokens and sign-in codes are
// stored only as SHA-256 digests; the clear values are returned once, to the
// caller that hands them out. Password checks are not done here (they are
// slow); callers verify the hash elsewhere. Every call may block on the
// database: the server makes them on its storage threads only, at most
// `concurrency()` at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::server {

struct Account {
    std::int64_t id = 0;
    std::string email;
    std::optional<std::string> passwordHash;  // absent for development-mode accounts
};

// The account database cannot be opened, set up or written (a missing folder, a file or
// folder read-only for this user, a PostgreSQL server that refuses): what() says which and why.
struct DatabaseUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AccountStore {
public:
    struct Limits {
        std::int64_t codeLifetimeMs = 60'000;
        std::int64_t maxOutstandingCodes = 1000;
        std::int64_t maxTokensPerAccount = 20;
        // Device tokens stop working this long after they were issued; 0: never.
        std::int64_t tokenLifetimeMs = 0;
    };

    virtual ~AccountStore() = default;

    // The store `database` names: a "postgresql://" or "postgres://" URL (libpq's
    // form) opens a pool of `connections` to that server, anything else is a
    // SQLite file (":memory:" for a private in-memory database). Creates or
    // upgrades the schema. `nowMs` gives the wall clock in milliseconds since
    // 1970 (injectable for tests). Throws DatabaseUnavailable on failure.
    static std::unique_ptr<AccountStore> open(const std::string& database, Limits limits,
                                              std::function<std::int64_t()> nowMs, unsigned connections = 4);
    static bool isPostgresUrl(std::string_view database);

    // E-mail form: 3 to 254 printable ASCII characters without spaces, exactly
    // one "@" with text on both sides.
    static bool isValidEmail(std::string_view email);

    // How many calls may run at once, each on its own thread (SQLite: one).
    virtual unsigned concurrency() const = 0;

    // Adds an account or replaces the password of an existing one; returns its id.
    // Throws std::invalid_argument for an invalid e-mail address.
    virtual std::int64_t setAccount(std::string_view email, std::string_view passwordHash) = 0;
    // Finds or creates a password-less account (development mode only).
    virtual std::int64_t ensureDevelopmentAccount(std::string_view email) = 0;
    // E-mail addresses are compared without regard to (ASCII) case.
    virtual std::optional<Account> findAccount(std::string_view email) = 0;

    // Issues a one-time code for the account and the S256 challenge; nullopt
    // when too many codes are outstanding.
    virtual std::optional<std::string> issueCode(std::int64_t accountId, std::string_view challenge) = 0;
    // Consumes the code (whatever the outcome: one attempt per code) and returns
    // a new device token when it is unexpired and was issued for the challenge
    // of `verifier`. The code is taken and its expiry judged by one statement,
    // so of two calls with one code (on two servers) at most one gets a token.
    virtual std::optional<std::string> exchangeCode(std::string_view code, std::string_view verifier) = 0;

    // A new device token for the account (the operator's issue-token command,
    // and the end of a successful exchange). Only its digest is stored; the
    // account keeps its newest tokens up to the limit.
    virtual std::string issueDeviceToken(std::int64_t accountId) = 0;

    // The account a device token belongs to (nothing for an expired token).
    virtual std::optional<Account> accountForToken(std::string_view token) = 0;
    // Deletes every device token of the account; returns how many there were.
    virtual std::int64_t revokeDeviceTokens(std::int64_t accountId) = 0;

    // The iteration count most stored password hashes use (the cost a check
    // against an unknown address must have too); nothing without passwords.
    virtual std::optional<std::uint32_t> typicalPasswordIterations() = 0;

protected:
    // The most common iteration count among `hashes` (those of other forms left out).
    static std::optional<std::uint32_t> mostCommonIterations(const std::vector<std::string>& hashes);

    // Whether a code whose row says it expires at `expiresAtMs` (wall clock) may
    // still be redeemed at `nowMs`. The row's wall-clock expiry must not have
    // passed. A code this process issued must also be younger than its lifetime
    // on the monotonic clock, so a wall clock set back does not lengthen its
    // life. A code issued elsewhere (another instance, or before a restart)
    // has only the wall clock: it is refused when it claims to have been issued
    // more than `clockSkewMs` in the future, an age that cannot be trusted.
    // Forgets the code's issue instant. Thread-safe.
    bool codeStillValid(const std::vector<std::uint8_t>& codeDigest, std::int64_t expiresAtMs, std::int64_t nowMs,
                        const Limits& limits);
    // Remembers when this process issued the code (monotonic clock). Thread-safe.
    void codeIssued(const std::vector<std::uint8_t>& codeDigest, const Limits& limits);

    static constexpr std::int64_t clockSkewMs = 5'000;

private:
    using Steady = std::chrono::steady_clock;
    std::mutex codesMutex_;
    std::map<std::vector<std::uint8_t>, Steady::time_point> codesIssued_;
    std::deque<std::pair<Steady::time_point, std::vector<std::uint8_t>>> codesInOrder_;
};

}  // namespace vantorel::server
