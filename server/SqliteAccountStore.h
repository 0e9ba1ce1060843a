// The account store in one SQLite file (Debian's libsqlite3): the default for a
// single server. Not thread-safe: one storage thread uses it (concurrency 1).
#pragma once

#include "server/AccountStore.h"
#include "server/Database.h"

namespace vantorel::server {

class SqliteAccountStore final : public AccountStore {
public:
    SqliteAccountStore(const std::string& path, Limits limits, std::function<std::int64_t()> nowMs);

    unsigned concurrency() const override { return 1; }
    std::int64_t setAccount(std::string_view email, std::string_view passwordHash) override;
    std::int64_t ensureDevelopmentAccount(std::string_view email) override;
    std::optional<Account> findAccount(std::string_view email) override;
    std::optional<std::string> issueCode(std::int64_t accountId, std::string_view challenge) override;
    std::optional<std::string> exchangeCode(std::string_view code, std::string_view verifier) override;
    std::string issueDeviceToken(std::int64_t accountId) override;
    std::optional<Account> accountForToken(std::string_view token) override;
    std::int64_t revokeDeviceTokens(std::int64_t accountId) override;
    std::optional<std::uint32_t> typicalPasswordIterations() override;

private:
    Database db_;
    Limits limits_;
    std::function<std::int64_t()> nowMs_;
};

}  // namespace vantorel::server
