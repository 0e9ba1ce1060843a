/*
 * Keeps accounts, device tokens and one-time sign-in codes in PostgreSQL for callers on several
 * threads. A store call borrows a connection through a Lease, hands its values to query or
 * execute, which both go through run, and turns the text rows back into numbers and accounts.
 * Codes and tokens are stored and looked up by digest, while the plain value goes back to the
 * caller. The constructor fills the pool before migrate, which borrows from it like the other
 * calls. Outside migrate a statement commits by itself. Where one method calls another, its own
 * lease has ended first, because a nested borrow could wait forever on a pool of one.
 */
#include "server/PostgresAccountStore.h"

#include "server/PasswordHash.h"
#include "server/Secrets.h"

#include <libpq-fe.h>

#include <charconv>
#include <span>
#include <stdexcept>
#include <variant>

namespace vantorel::server {

namespace {

// A parameter: text, a bigint (sent as its decimal text), bytes (sent as binary
// bytea), or SQL NULL.
using Param = std::variant<std::nullptr_t, std::int64_t, std::string, std::vector<std::uint8_t>>;
// A result row in text form; a NULL field is nullopt.
using Row = std::vector<std::optional<std::string>>;

struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// Returns a byte vector, not a string, so that run picks its binary branch and the digest reaches
// a bytea column unescaped.
std::vector<std::uint8_t> digestOf(std::string_view secret) {
    const Digest d = sha256(secret);
    return {d.begin(), d.end()};
}

// Strict on purpose: NULL, an out-of-range number or trailing characters throw instead of yielding
// a partial value. For "12a" from_chars stops at the "a", so ptr is not the end and the text is
// refused.
std::int64_t toInt(const std::optional<std::string>& text) {
    std::int64_t value = 0;
    if (!text) throw std::runtime_error("database returned NULL for a number");
    const auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || ptr != text->data() + text->size()) {
        throw std::runtime_error("database returned a malformed number");
    }
    return value;
}

// libpq ends its messages with a newline, which is trimmed so that the text fits into an exception
// message. The text belongs to the connection's latest operation, so read it before running
// another statement there.
std::string errorOf(PGconn* connection) {
    std::string message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

// Runs one statement with its parameters sent apart from the text.
Result run(PGconn* connection, const char* sql, std::span<const Param> params) {
    // Sized up front and not grown later: values keeps pointers into these strings, and a
    // reallocation would leave them dangling.
    std::vector<std::string> texts(params.size());
    // An entry left at nullptr is how libpq is told SQL NULL, so the nullptr_t alternative needs
    // no branch below.
    std::vector<const char*> values(params.size(), nullptr);
    std::vector<int> lengths(params.size(), 0);
    std::vector<int> formats(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
            texts[i] = std::to_string(*n);
            values[i] = texts[i].c_str();
        } else if (const auto* s = std::get_if<std::string>(&params[i])) {
            values[i] = s->c_str();
        } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&params[i])) {
            values[i] = reinterpret_cast<const char*>(b->data());
            // libpq reads the length for binary parameters and ignores it for text ones, which end
            // at their NUL.
            lengths[i] = static_cast<int>(b->size());
            formats[i] = 1;
        }
    }
    // No parameter types are passed, so the server infers them; that is why the statements cast,
    // as in $1::bigint. The final 0 asks for results in text form, which toInt and query rely on.
    Result result(PQexecParams(connection, sql, static_cast<int>(params.size()), nullptr, values.data(), lengths.data(),
                               formats.data(), 0));
    // libpq returns a null result when it could not even build one, for example without memory;
    // that counts as a failure too.
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error("database statement failed: " + errorOf(connection));
    }
    return result;
}

// Copies the fields out, since the PGresult and the memory PQgetvalue points into are freed on
// return.
std::vector<Row> query(PGconn* connection, const char* sql, std::span<const Param> params = {}) {
    const Result result = run(connection, sql, params);
    std::vector<Row> rows;
    const int count = PQntuples(result.get());
    const int columns = PQnfields(result.get());
    for (int r = 0; r < count; ++r) {
        Row row;
        for (int c = 0; c < columns; ++c) {
            // PQgetvalue gives an empty string for NULL as well, so this check alone keeps the two
            // apart.
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                             static_cast<std::size_t>(PQgetlength(result.get(), r, c))));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The number of rows the statement changed.
std::int64_t execute(PGconn* connection, const char* sql, std::span<const Param> params = {}) {
    const Result result = run(connection, sql, params);
    const char* tuples = PQcmdTuples(result.get());
    // Commands without a row count, such as BEGIN or SET, give an empty string here, which toInt
    // would reject.
    return *tuples ? toInt(std::string(tuples)) : 0;
}

// Expects the columns id, email, password_hash in this order; the SELECT lists in findAccount and
// accountForToken must match it. A NULL hash stays nullopt, meaning an account without a password.
Account accountFromRow(const Row& row) {
    Account a;
    a.id = toInt(row.at(0));
    a.email = row.at(1).value_or("");
    a.passwordHash = row.at(2);
    return a;
}

// One entry per version: the statements that bring the schema from the
// version before to this one. Never change a released entry; add one.
constexpr const char* migrations[] = {
    // 1: accounts (e-mail unique without regard to case), device tokens and
    // sign-in codes as digests; times in ms since 1970.
    "CREATE TABLE accounts("
    "  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    "  email text NOT NULL,"
    "  password_hash text,"
    "  created_at bigint NOT NULL);"
    "CREATE UNIQUE INDEX accounts_email ON accounts(lower(email));"
    "CREATE TABLE device_tokens("
    "  token_hash bytea PRIMARY KEY,"
    "  account_id bigint NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    "  created_at bigint NOT NULL,"
    "  last_used_at bigint NOT NULL,"
    "  issued bigint GENERATED ALWAYS AS IDENTITY);"
    "CREATE INDEX device_tokens_account ON device_tokens(account_id, created_at);"
    "CREATE TABLE sign_in_codes("
    "  code_hash bytea PRIMARY KEY,"
    "  account_id bigint NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    "  challenge text NOT NULL,"
    "  expires_at bigint NOT NULL);"
    "CREATE INDEX sign_in_codes_expiry ON sign_in_codes(expires_at);",
};
// migrate reads migrations[version - 1] for versions up to schemaVersion, so a mismatch would read
// past the array or leave an entry unapplied.
static_assert(std::size(migrations) == PostgresAccountStore::schemaVersion);

// Each connection's settings, again after a reconnection: a statement waiting
// for a lock longer than this fails (the request is answered 503), as SQLite's
// busy timeout does, instead of holding a storage thread for good.
void configure(PGconn* connection) {
    const Result result(PQexec(connection, "SET statement_timeout = 5000"));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        throw std::runtime_error("cannot set up the PostgreSQL connection: " + errorOf(connection));
    }
}

// The advisory lock that serialises schema changes of instances starting at once.
constexpr std::int64_t schemaLock = 0x76616e746f72656c;  // "vantorel"

}  // namespace

// A connection borrowed from the pool for one call, given back however the call ends.
class PostgresAccountStore::Lease {
public:
    // If acquire throws, this object was never built and its destructor does not run; acquire
    // therefore puts the connection back itself.
    explicit Lease(PostgresAccountStore& store) : store_(store), connection_(store.acquire()) {}
    ~Lease() { store_.release(connection_); }
    // A copy would release the same connection twice, and two threads could then use it at once.
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PGconn* get() const { return connection_; }

private:
    PostgresAccountStore& store_;
    PGconn* connection_;
};

PostgresAccountStore::PostgresAccountStore(const std::string& url, Limits limits, std::function<std::int64_t()> nowMs,
                                           unsigned connections)
    : limits_(limits), nowMs_(std::move(nowMs)) {
    // With an empty pool acquire would wait forever, already in migrate.
    if (connections == 0) connections = 1;
    try {
        for (unsigned i = 0; i < connections; ++i) {
            PGconn* connection = PQconnectdb(url.c_str());
            // Recorded before the status check: libpq hands out an object for a failed connection
            // too, and the catch block must finish it.
            all_.push_back(connection);
            if (!connection || PQstatus(connection) != CONNECTION_OK) {
                throw std::runtime_error("cannot connect to PostgreSQL: " +
                                         (connection ? errorOf(connection) : std::string("out of memory")));
            }
            configure(connection);
            idle_.push_back(connection);
        }
        migrate();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connections opened so
        // far are closed here.
        for (PGconn* connection : all_) PQfinish(connection);
        throw;
    }
}

// Closes lent connections as well, so no call may still be running on another thread.
PostgresAccountStore::~PostgresAccountStore() {
    for (PGconn* connection : all_) PQfinish(connection);
}

// Blocks until a connection is idle and takes the one returned last. The mutex is dropped before
// any reconnecting, so a slow server does not keep other threads from borrowing or returning.
// PQstatus reports what libpq has already noticed and does not probe the server: the statement
// that meets a dropped connection fails, and a later borrower reopens it.
PGconn* PostgresAccountStore::acquire() {
    PGconn* connection = nullptr;
    {
        std::unique_lock lock(mutex_);
        available_.wait(lock, [this] { return !idle_.empty(); });
        connection = idle_.back();
        idle_.pop_back();
    }
    // A connection the server dropped (restart, idle timeout) is opened again.
    if (PQstatus(connection) != CONNECTION_OK) {
        PQreset(connection);
        try {
            if (PQstatus(connection) != CONNECTION_OK) {
                throw std::runtime_error("PostgreSQL connection lost: " + errorOf(connection));
            }
            // A reset starts a new session, which has lost the statement timeout.
            configure(connection);
        } catch (...) {
            // Returned even though it is broken, or the pool would shrink with each failure; the
            // next borrower tries the reset again.
            release(connection);
            throw;
        }
    }
    return connection;
}

// One returned connection can serve one waiter, hence notify_one. The notice comes after
// unlocking, so the woken thread does not run straight into a held mutex.
void PostgresAccountStore::release(PGconn* connection) {
    {
        std::scoped_lock lock(mutex_);
        idle_.push_back(connection);
    }
    available_.notify_one();
}

// Runs the whole upgrade in one transaction. PostgreSQL rolls back table changes too, so a failed
// step leaves the schema and its version as they were.
void PostgresAccountStore::migrate() {
    Lease lease(*this);
    PGconn* c = lease.get();
    execute(c, "SET client_min_messages = warning");
    execute(c, "BEGIN");
    try {
        const Param lock[] = {schemaLock};
        // Held until the transaction ends, so COMMIT and ROLLBACK both release it. The wait counts
        // against the statement timeout set by configure.
        query(c, "SELECT pg_advisory_xact_lock($1::bigint)", lock);
        execute(c, "CREATE TABLE IF NOT EXISTS vantorel_schema(version integer NOT NULL)");
        // Read after the lock is held, so an instance that waited sees the version the other one
        // committed and skips the steps.
        const auto rows = query(c, "SELECT max(version) FROM vantorel_schema");
        // max() over an empty table still gives one row, holding NULL, which counts as version 0.
        // The loop then starts at version 1 with migrations[0]; with 1 stored it does not run at
        // all.
        const std::int64_t current = rows.empty() || !rows[0][0] ? 0 : toInt(rows[0][0]);
        if (current > schemaVersion) {
            throw std::runtime_error("the database's schema (version " + std::to_string(current) +
                                     ") is newer than this server's (" + std::to_string(schemaVersion) + ")");
        }
        for (std::int64_t version = current + 1; version <= schemaVersion; ++version) {
            // An entry holds several statements, which PQexecParams refuses in one call; PQexec
            // accepts them, and the text is a constant without parameters.
            const Result applied(PQexec(c, migrations[version - 1]));
            if (!applied || PQresultStatus(applied.get()) != PGRES_COMMAND_OK) {
                throw std::runtime_error("schema upgrade to version " + std::to_string(version) +
                                         " failed: " + errorOf(c));
            }
        }
        if (current < schemaVersion) {
            // Replaces the old row, so the table holds a single version.
            execute(c, "DELETE FROM vantorel_schema");
            const Param version[] = {std::int64_t{schemaVersion}};
            execute(c, "INSERT INTO vantorel_schema(version) VALUES($1::integer)", version);
        }
        execute(c, "COMMIT");
    } catch (...) {
        // Sent directly rather than through execute, whose exception on a dead connection would
        // replace the one that explains the failure.
        PQclear(PQexec(c, "ROLLBACK"));
        throw;
    }
}

std::int64_t PostgresAccountStore::setAccount(std::string_view email, std::string_view passwordHash) {
    if (!isValidEmail(email)) throw std::invalid_argument("invalid e-mail address");
    Lease lease(*this);
    const Param params[] = {std::string(email), std::string(passwordHash), nowMs_()};
    const auto rows = query(lease.get(),
                            "INSERT INTO accounts(email, password_hash, created_at) VALUES($1, $2, $3::bigint) "
                            "ON CONFLICT ((lower(email))) DO UPDATE SET password_hash = EXCLUDED.password_hash "
                            "RETURNING id",
                            params);
    return toInt(rows.at(0).at(0));
}

// Leaves an existing account as it is, password included. DO NOTHING returns no row on a conflict,
// so the id comes from a lookup afterwards. The inner block ends the lease before findAccount
// takes its own.
std::int64_t PostgresAccountStore::ensureDevelopmentAccount(std::string_view email) {
    if (!isValidEmail(email)) throw std::invalid_argument("invalid e-mail address");
    {
        Lease lease(*this);
        const Param params[] = {std::string(email), nowMs_()};
        // Another instance may add the same address at the same moment: either insert wins.
        execute(lease.get(),
                "INSERT INTO accounts(email, password_hash, created_at) VALUES($1, NULL, $2::bigint) "
                "ON CONFLICT ((lower(email))) DO NOTHING",
                params);
    }
    return findAccount(email).value().id;
}

std::optional<Account> PostgresAccountStore::findAccount(std::string_view email) {
    // A malformed address simply has no account here, while the two methods that write throw for
    // it.
    if (!isValidEmail(email)) return std::nullopt;
    Lease lease(*this);
    const Param params[] = {std::string(email)};
    const auto rows =
        query(lease.get(), "SELECT id, email, password_hash FROM accounts WHERE lower(email) = lower($1)", params);
    if (rows.empty()) return std::nullopt;
    return accountFromRow(rows.front());
}

// Returns nothing when the outstanding codes, counted over all accounts, have reached the limit.
// An unknown accountId breaks the foreign key and throws instead.
std::optional<std::string> PostgresAccountStore::issueCode(std::int64_t accountId, std::string_view challenge) {
    Lease lease(*this);
    const std::int64_t now = nowMs_();
    // Expired codes, and codes a wall clock set back shows as issued in the future, make room.
    const Param purge[] = {now, now + limits_.codeLifetimeMs + clockSkewMs};
    execute(lease.get(), "DELETE FROM sign_in_codes WHERE expires_at <= $1::bigint OR expires_at > $2::bigint", purge);
    std::string code = randomToken(32);
    const Param params[] = {digestOf(code), accountId, std::string(challenge), now + limits_.codeLifetimeMs,
                            limits_.maxOutstandingCodes};
    // The limit is part of the INSERT: at the limit its SELECT yields no row, nothing is added,
    // and the count of 0 reports it.
    const auto added = execute(lease.get(),
                               "INSERT INTO sign_in_codes(code_hash, account_id, challenge, expires_at) "
                               "SELECT $1::bytea, $2::bigint, $3::text, $4::bigint "
                               "WHERE (SELECT count(*) FROM sign_in_codes) < $5::bigint",
                               params);
    if (added == 0) return std::nullopt;
    // Called once the row exists, with the same digest that exchangeCode later gives to
    // codeStillValid.
    codeIssued(digestOf(code), limits_);
    return code;
}

// Takes the code out before judging it, so an expired code or a wrong verifier uses it up and a
// second try finds nothing. The lease ends with the block, before issueDeviceToken borrows again.
std::optional<std::string> PostgresAccountStore::exchangeCode(std::string_view code, std::string_view verifier) {
    std::int64_t accountId = 0;
    {
        Lease lease(*this);
        // One statement takes the code: of two instances exchanging the same
        // code at once, only one gets its row.
        const auto digest = digestOf(code);
        const Param key[] = {digest};
        const auto rows = query(lease.get(),
                                "DELETE FROM sign_in_codes WHERE code_hash = $1::bytea "
                                "RETURNING account_id, challenge, expires_at",
                                key);
        if (rows.empty()) return std::nullopt;
        if (!codeStillValid(digest, toInt(rows[0].at(2)), nowMs_(), limits_)) return std::nullopt;
        // The stored challenge must equal the one derived from this verifier, which ties the
        // exchange to whoever started the sign-in.
        if (!constantTimeEqual(pkceChallenge(verifier), rows[0].at(1).value_or(""))) return std::nullopt;
        accountId = toInt(rows[0].at(0));
    }
    return issueDeviceToken(accountId);
}

std::string PostgresAccountStore::issueDeviceToken(std::int64_t accountId) {
    Lease lease(*this);
    const std::int64_t now = nowMs_();
    std::string token = randomToken(32);
    const Param insert[] = {digestOf(token), accountId, now};
    execute(lease.get(),
            "INSERT INTO device_tokens(token_hash, account_id, created_at, last_used_at) "
            "VALUES($1::bytea, $2::bigint, $3::bigint, $3::bigint)",
            insert);
    // Keep the newest tokens of the account; older devices sign in again.
    const Param prune[] = {accountId, limits_.maxTokensPerAccount};
    execute(lease.get(),
            "DELETE FROM device_tokens WHERE account_id = $1::bigint AND token_hash NOT IN ("
            "  SELECT token_hash FROM device_tokens WHERE account_id = $1::bigint"
            "  ORDER BY created_at DESC, issued DESC LIMIT $2::bigint)",
            prune);
    return token;
}

// Age counts from created_at, so using a token does not prolong it; a lifetime of 0 or less means
// no expiry. With a lifetime of 1000, a token created at 5000 still answers at 5999 and not at
// 6000. The statements share one parameter list, so $1 to $3 must keep their meaning in each.
std::optional<Account> PostgresAccountStore::accountForToken(std::string_view token) {
    // Refused before any hashing or borrowing of a connection.
    if (token.empty() || token.size() > 256) return std::nullopt;
    Lease lease(*this);
    const Param params[] = {digestOf(token), nowMs_(), limits_.tokenLifetimeMs};
    // Only an unexpired token is touched and answers.
    std::vector<Row> rows;
    // No transaction is open, so a failed UPDATE leaves the connection usable for the read that
    // follows. If that read fails as well, its exception reaches the caller.
    try {
        rows = query(lease.get(),
                     "WITH t AS (UPDATE device_tokens SET last_used_at = $2::bigint "
                     "  WHERE token_hash = $1::bytea AND ($3::bigint <= 0 OR $2::bigint - created_at < $3::bigint)"
                     "  RETURNING account_id) "
                     "SELECT a.id, a.email, a.password_hash FROM accounts a JOIN t ON a.id = t.account_id",
                     params);
    } catch (const std::exception&) {
        // The last use is bookkeeping: when the database cannot write it (a
        // full disk, say), the token is judged by a read alone.
        rows = query(lease.get(),
                     "SELECT a.id, a.email, a.password_hash FROM accounts a JOIN device_tokens t "
                     "  ON a.id = t.account_id WHERE t.token_hash = $1::bytea "
                     "  AND ($3::bigint <= 0 OR $2::bigint - t.created_at < $3::bigint)",
                     params);
        if (!rows.empty()) return accountFromRow(rows.front());
        return std::nullopt;
    }
    if (!rows.empty()) return accountFromRow(rows.front());
    // Reached for an unknown or an expired token, and the DELETE matches just the expired one. The
    // guard matters: with a lifetime of 0 the age test would hold for a token that does not
    // expire.
    if (limits_.tokenLifetimeMs > 0) {
        execute(lease.get(),
                "DELETE FROM device_tokens WHERE token_hash = $1::bytea AND $2::bigint - created_at >= $3::bigint",
                params);
    }
    return std::nullopt;
}

std::int64_t PostgresAccountStore::revokeDeviceTokens(std::int64_t accountId) {
    Lease lease(*this);
    const Param params[] = {accountId};
    // Gives the number of tokens removed, 0 when the account had none.
    return execute(lease.get(), "DELETE FROM device_tokens WHERE account_id = $1::bigint", params);
}

std::optional<std::uint32_t> PostgresAccountStore::typicalPasswordIterations() {
    std::vector<std::string> hashes;
    {
        // Ends once the hashes are copied, so the connection is free again while they are counted.
        Lease lease(*this);
        for (const auto& row : query(lease.get(), "SELECT password_hash FROM accounts WHERE password_hash IS NOT NULL"))
            if (row.at(0)) hashes.push_back(*row.at(0));
    }
    return mostCommonIterations(hashes);
}

}  // namespace vantorel::server
