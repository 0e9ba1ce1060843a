#include "server/SqliteAccountStore.h"

#include "server/PasswordHash.h"
#include "server/Secrets.h"

#include <stdexcept>

namespace vantorel::server {

namespace {

using Value = Database::Value;

std::vector<std::uint8_t> digestOf(std::string_view secret) {
    const Digest d = sha256(secret);
    return {d.begin(), d.end()};
}

Account accountFromRow(const Database::Row& row) {
    Account a;
    a.id = std::get<std::int64_t>(row.at(0));
    a.email = std::get<std::string>(row.at(1));
    if (auto* hash = std::get_if<std::string>(&row.at(2))) a.passwordHash = *hash;
    return a;
}

}  // namespace

SqliteAccountStore::SqliteAccountStore(const std::string& path, Limits limits, std::function<std::int64_t()> nowMs)
    : db_(path), limits_(limits), nowMs_(std::move(nowMs)) {
    db_.script(
        "PRAGMA foreign_keys = ON;"
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE IF NOT EXISTS accounts("
        "  id INTEGER PRIMARY KEY,"
        "  email TEXT NOT NULL UNIQUE COLLATE NOCASE,"
        "  password_hash TEXT,"
        "  created_at INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS device_tokens("
        "  token_hash BLOB PRIMARY KEY,"
        "  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        "  created_at INTEGER NOT NULL,"
        "  last_used_at INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS device_tokens_account ON device_tokens(account_id, created_at);"
        "CREATE TABLE IF NOT EXISTS sign_in_codes("
        "  code_hash BLOB PRIMARY KEY,"
        "  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
        "  challenge TEXT NOT NULL,"
        "  expires_at INTEGER NOT NULL);");
}

std::int64_t SqliteAccountStore::setAccount(std::string_view email, std::string_view passwordHash) {
    if (!isValidEmail(email)) throw std::invalid_argument("invalid e-mail address");
    const Value params[] = {std::string(email), std::string(passwordHash), nowMs_()};
    db_.execute(
        "INSERT INTO accounts(email, password_hash, created_at) VALUES(?1, ?2, ?3) "
        "ON CONFLICT(email) DO UPDATE SET password_hash = excluded.password_hash",
        params);
    return findAccount(email).value().id;
}

std::int64_t SqliteAccountStore::ensureDevelopmentAccount(std::string_view email) {
    if (!isValidEmail(email)) throw std::invalid_argument("invalid e-mail address");
    if (auto existing = findAccount(email)) return existing->id;
    const Value params[] = {std::string(email), nowMs_()};
    db_.execute("INSERT INTO accounts(email, password_hash, created_at) VALUES(?1, NULL, ?2)", params);
    return db_.lastInsertId();
}

std::optional<Account> SqliteAccountStore::findAccount(std::string_view email) {
    if (!isValidEmail(email)) return std::nullopt;
    const Value params[] = {std::string(email)};
    auto rows = db_.query("SELECT id, email, password_hash FROM accounts WHERE email = ?1", params);
    if (rows.empty()) return std::nullopt;
    return accountFromRow(rows.front());
}

std::optional<std::string> SqliteAccountStore::issueCode(std::int64_t accountId, std::string_view challenge) {
    const std::int64_t now = nowMs_();
    // Expired codes, and codes a wall clock set back shows as issued in the future, make room.
    const Value purge[] = {now, now + limits_.codeLifetimeMs + clockSkewMs};
    db_.execute("DELETE FROM sign_in_codes WHERE expires_at <= ?1 OR expires_at > ?2", purge);
    const auto count = db_.query("SELECT COUNT(*) FROM sign_in_codes");
    if (std::get<std::int64_t>(count.at(0).at(0)) >= limits_.maxOutstandingCodes) return std::nullopt;
    std::string code = randomToken(32);
    const Value params[] = {digestOf(code), accountId, std::string(challenge), now + limits_.codeLifetimeMs};
    db_.execute("INSERT INTO sign_in_codes(code_hash, account_id, challenge, expires_at) VALUES(?1, ?2, ?3, ?4)",
                params);
    codeIssued(digestOf(code), limits_);
    return code;
}

std::optional<std::string> SqliteAccountStore::exchangeCode(std::string_view code, std::string_view verifier) {
    // Taken in one statement: a second exchange of the code finds nothing.
    const std::vector<std::uint8_t> digest = digestOf(code);
    const Value key[] = {digest};
    auto rows =
        db_.query("DELETE FROM sign_in_codes WHERE code_hash = ?1 RETURNING account_id, challenge, expires_at", key);
    if (rows.empty()) return std::nullopt;
    const auto accountId = std::get<std::int64_t>(rows[0].at(0));
    const auto& challenge = std::get<std::string>(rows[0].at(1));
    if (!codeStillValid(digest, std::get<std::int64_t>(rows[0].at(2)), nowMs_(), limits_)) return std::nullopt;
    if (!constantTimeEqual(pkceChallenge(verifier), challenge)) return std::nullopt;
    return issueDeviceToken(accountId);
}

std::string SqliteAccountStore::issueDeviceToken(std::int64_t accountId) {
    const std::int64_t now = nowMs_();
    std::string token = randomToken(32);
    const Value insert[] = {digestOf(token), accountId, now, now};
    db_.execute("INSERT INTO device_tokens(token_hash, account_id, created_at, last_used_at) VALUES(?1, ?2, ?3, ?4)",
                insert);
    // Keep the newest tokens of the account; older devices sign in again.
    const Value prune[] = {accountId, limits_.maxTokensPerAccount};
    db_.execute(
        "DELETE FROM device_tokens WHERE account_id = ?1 AND token_hash NOT IN ("
        "  SELECT token_hash FROM device_tokens WHERE account_id = ?1"
        "  ORDER BY created_at DESC, rowid DESC LIMIT ?2)",
        prune);
    return token;
}

std::optional<Account> SqliteAccountStore::accountForToken(std::string_view token) {
    if (token.empty() || token.size() > 256) return std::nullopt;
    const Value key[] = {digestOf(token)};
    auto rows = db_.query(
        "SELECT a.id, a.email, a.password_hash, t.created_at FROM device_tokens t "
        "JOIN accounts a ON a.id = t.account_id WHERE t.token_hash = ?1",
        key);
    if (rows.empty()) return std::nullopt;
    const std::int64_t now = nowMs_();
    if (limits_.tokenLifetimeMs > 0 && now - std::get<std::int64_t>(rows[0].at(3)) >= limits_.tokenLifetimeMs) {
        try {
            db_.execute("DELETE FROM device_tokens WHERE token_hash = ?1", key);
        } catch (const std::exception&) {
            // Refused either way; the row goes at a later use.
        }
        return std::nullopt;
    }
    // The last use is bookkeeping: a write that fails (a full disk, say) must
    // not refuse a valid token.
    try {
        const Value touch[] = {now, digestOf(token)};
        db_.execute("UPDATE device_tokens SET last_used_at = ?1 WHERE token_hash = ?2", touch);
    } catch (const std::exception&) {}
    return accountFromRow(rows.front());
}

std::int64_t SqliteAccountStore::revokeDeviceTokens(std::int64_t accountId) {
    const Value params[] = {accountId};
    return db_.execute("DELETE FROM device_tokens WHERE account_id = ?1", params);
}

std::optional<std::uint32_t> SqliteAccountStore::typicalPasswordIterations() {
    std::vector<std::string> hashes;
    for (const auto& row : db_.query("SELECT password_hash FROM accounts WHERE password_hash IS NOT NULL")) {
        if (const auto* hash = std::get_if<std::string>(&row.at(0))) hashes.push_back(*hash);
    }
    return mostCommonIterations(hashes);
}

}  // namespace vantorel::server
