// Accounts, device tokens and one-time sign-in codes, kept in SQLite.
// Device tokens and sign-in codes are stored only as SHA-256 digests; the
// clear values are returned once, to the caller that hands them out.
// Not thread-safe: the server uses it on its storage thread only. Password
// checks are not done here (they are slow); callers verify the hash elsewhere.
#pragma once

#include "server/Database.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::server {

struct Account {
    std::int64_t id = 0;
    std::string email;
    std::optional<std::string> passwordHash;  // absent for development-mode accounts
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

    // `nowMs` gives the wall clock in milliseconds since 1970 (injectable for tests).
    AccountStore(const std::string& path, Limits limits, std::function<std::int64_t()> nowMs);

    // E-mail form: 3 to 254 printable ASCII characters without spaces, exactly
    // one "@" with text on both sides.
    static bool isValidEmail(std::string_view email);

    // Adds an account or replaces the password of an existing one; returns its id.
    // Throws std::invalid_argument for an invalid e-mail address.
    std::int64_t setAccount(std::string_view email, std::string_view passwordHash);
    // Finds or creates a password-less account (development mode only).
    std::int64_t ensureDevelopmentAccount(std::string_view email);
    std::optional<Account> findAccount(std::string_view email);

    // Issues a one-time code for the account and the S256 challenge; nullopt
    // when too many codes are outstanding.
    std::optional<std::string> issueCode(std::int64_t accountId, std::string_view challenge);
    // Consumes the code (whatever the outcome: one attempt per code) and returns
    // a new device token when it is unexpired and was issued for the challenge
    // of `verifier`.
    std::optional<std::string> exchangeCode(std::string_view code, std::string_view verifier);

    // A new device token for the account (the operator's issue-token command,
    // and the end of a successful exchange). Only its digest is stored; the
    // account keeps its newest tokens up to the limit.
    std::string issueDeviceToken(std::int64_t accountId);

    // The account a device token belongs to (nothing for an expired token).
    std::optional<Account> accountForToken(std::string_view token);
    // Deletes every device token of the account; returns how many there were.
    std::int64_t revokeDeviceTokens(std::int64_t accountId);

    // The iteration count most stored password hashes use (the cost a check
    // against an unknown address must have too); nothing without passwords.
    std::optional<std::uint32_t> typicalPasswordIterations();

private:
    Database db_;
    Limits limits_;
    std::function<std::int64_t()> nowMs_;
};

}  // namespace vantorel::server
