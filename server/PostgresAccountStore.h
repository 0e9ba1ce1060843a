// The account store on a PostgreSQL server through libpq (Debian's libpq-dev),
// shared by several server instances. Thread-safe: each call borrows one
// connection of a fixed pool for its statements and gives it back, so up to
// `connections` calls run at once (one per storage thread); a call that finds
// every connection busy waits for one. Every statement is sent with its
// parameters apart (PQexecParams); no SQL is built from input. The schema is
// created, or upgraded from an older version, on construction, under an
// advisory lock so that instances starting together do it once.
#pragma once

#include "server/AccountStore.h"

#include <condition_variable>
#include <mutex>
#include <vector>

typedef struct pg_conn PGconn;

namespace vantorel::server {

class PostgresAccountStore final : public AccountStore {
public:
    // The schema version this code writes; a database with a newer one is refused.
    static constexpr int schemaVersion = 1;

    // `url`: libpq's connection URI ("postgresql://user@host/db", a Unix socket
    // folder as "?host=/path"). Throws std::runtime_error naming the failure.
    PostgresAccountStore(const std::string& url, Limits limits, std::function<std::int64_t()> nowMs,
                         unsigned connections);
    ~PostgresAccountStore() override;

    unsigned concurrency() const override { return static_cast<unsigned>(all_.size()); }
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
    class Lease;
    PGconn* acquire();
    void release(PGconn* connection);
    void migrate();

    Limits limits_;
    std::function<std::int64_t()> nowMs_;
    std::vector<PGconn*> all_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<PGconn*> idle_;
};

}  // namespace vantorel::server
