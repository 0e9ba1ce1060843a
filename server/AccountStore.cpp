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
        if (c <= 0x20 || c >= 0x7F) return false;
        if (c == '@') {
            if (at != std::string_view::npos) return false;
            at = i;
        }
    }
    return at != std::string_view::npos && at > 0 && at + 1 < email.size();
}

std::optional<std::uint32_t> AccountStore::mostCommonIterations(const std::vector<std::string>& hashes) {
    std::map<std::uint32_t, std::size_t> counts;
    for (const auto& hash : hashes) {
        if (auto iterations = PasswordHash::iterationsOf(hash)) ++counts[*iterations];
    }
    if (counts.empty()) return std::nullopt;
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

}  // namespace vantorel::server
