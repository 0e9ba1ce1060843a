/*
 * Picks the database behind the account interface and holds rules for its stores: the e-mail form,
 * the typical hash cost and the age of sign-in codes. codeIssued records a steady-clock instant
 * under a code's digest, and codeStillValid later takes it out to judge the code. Both share one
 * map under codesMutex_, with a queue beside it that gives the order for forgetting.
 */
#include "server/AccountStore.h"

#include "server/PasswordHash.h"
#include "server/PostgresAccountStore.h"
#include "server/SqliteAccountStore.h"

#include <algorithm>
#include <map>

namespace vantorel::server {

bool AccountStore::isPostgresUrl(std::string_view database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://");
}

std::unique_ptr<AccountStore> AccountStore::open(const std::string& database, Limits limits,
                                                 std::function<std::int64_t()> nowMs, unsigned connections) {
    try {
        if (isPostgresUrl(database)) {
            return std::make_unique<PostgresAccountStore>(database, limits, std::move(nowMs), connections);
        }
        return std::make_unique<SqliteAccountStore>(database, limits, std::move(nowMs));
    } catch (const DatabaseUnavailable&) {
        // Passed on unchanged: the type derives from std::runtime_error, so the handler below
        // would otherwise wrap its text in another prefix.
        throw;
    } catch (const std::exception& error) {
        throw DatabaseUnavailable(std::string("the account database cannot be used: ") + error.what());
    }
}

bool AccountStore::isValidEmail(std::string_view email) {
    if (email.size() < 3 || email.size() > 254) return false;
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < email.size(); ++i) {
        const char c = email[i];
        // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned
        // (above 0x7F).
        if (c <= 0x20 || c >= 0x7F) return false;
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        }
    }
    // "a@b" passes; "@ab" fails with `at` 0, and "ab@" fails because `at` + 1 equals the size 3.
    return at != std::string_view::npos && at > 0 && at + 1 < email.size();
}

std::optional<std::uint32_t> AccountStore::mostCommonIterations(const std::vector<std::string>& hashes) {
    std::map<std::uint32_t, std::size_t> counts;
    for (const auto& hash : hashes) {
        if (auto iterations = PasswordHash::iterationsOf(hash)) ++counts[*iterations];
    }
    if (counts.empty()) return std::nullopt;
    // On a tie the lowest iteration count wins, since the map is in ascending order and
    // max_element returns the first maximum.
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

void AccountStore::codeIssued(const std::vector<std::uint8_t>& codeDigest, const Limits& limits) {
    const auto now = Steady::now();
    const auto lifetime = std::chrono::milliseconds(limits.codeLifetimeMs);
    // Bounded by the codes issued within one lifetime; beyond a generous cap the
    // oldest are forgotten (they are then judged by the wall clock alone).
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(limits.maxOutstandingCodes, 1) * 4);
    std::lock_guard lock(codesMutex_);
    while (!codesInOrder_.empty() && (now - codesInOrder_.front().first >= lifetime || codesInOrder_.size() >= cap)) {
        const auto found = codesIssued_.find(codesInOrder_.front().second);
        // The map entry may already be gone (the code was tried) or carry a later instant for the
        // same digest; only the one this queue entry stands for is erased.
        if (found != codesIssued_.end() && found->second == codesInOrder_.front().first) codesIssued_.erase(found);
        codesInOrder_.pop_front();
    }
    codesIssued_[codeDigest] = now;
    codesInOrder_.emplace_back(now, codeDigest);
}

bool AccountStore::codeStillValid(const std::vector<std::uint8_t>& codeDigest, std::int64_t expiresAtMs,
                                  std::int64_t nowMs, const Limits& limits) {
    std::optional<Steady::time_point> issuedHere;
    {
        std::lock_guard lock(codesMutex_);
        if (const auto found = codesIssued_.find(codeDigest); found != codesIssued_.end()) {
            issuedHere = found->second;
            codesIssued_.erase(found);
        }
    }
    if (expiresAtMs <= nowMs) return false;
    if (issuedHere) return Steady::now() - *issuedHere < std::chrono::milliseconds(limits.codeLifetimeMs);
    // With a lifetime of 60,000 and `nowMs` 1,000,000, an expiry of 1,066,000 gives an issue time
    // of 1,006,000. That is past the limit of 1,005,000, so the code is refused.
    const std::int64_t issuedAtMs = expiresAtMs - limits.codeLifetimeMs;
    return issuedAtMs <= nowMs + clockSkewMs;
}

}  // namespace vantorel::server
