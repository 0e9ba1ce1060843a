// A small RAII wrapper around one SQLite connection (Debian's libsqlite3).
// Every statement is prepared with bound parameters; no SQL is ever built from
// input. Not thread-safe: one owner uses a Database on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vantorel::server {

class Database {
public:
    using Value = std::variant<std::nullptr_t, std::int64_t, std::string, std::vector<std::uint8_t>>;
    using Row = std::vector<Value>;

    // Opens (creating when missing) the database file; ":memory:" for a private
    // in-memory database. Throws std::runtime_error on failure.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs a fixed script (schema, pragmas). Never pass input here.
    void script(const char* sql);

    // Runs one statement with its parameters bound in order and returns all rows.
    std::vector<Row> query(std::string_view sql, std::span<const Value> params = {});
    // Same, for statements without rows; returns the number of changed rows.
    std::int64_t execute(std::string_view sql, std::span<const Value> params = {});
    std::int64_t lastInsertId() const;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace vantorel::server
