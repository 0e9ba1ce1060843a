/*
 * Gives the server one SQLite connection whose failures surface as std::runtime_error. The
 * constructor either yields a writable database or throws. query() and execute() both go through
 * prepare(), which binds the parameters and returns a statement that is finalized however the call
 * ends, while script() hands fixed text straight to SQLite.
 */
#include "server/Database.h"

#include <fcntl.h>
#include <unistd.h>

#include <sqlite3.h>

#include <stdexcept>

namespace vantorel::server {

namespace {

struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Reads the connection's latest error, so it must run before another SQLite call on the same
// connection replaces it.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

Statement prepare(sqlite3* db, std::string_view sql, std::span<const Database::Value> params) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        fail(db, "prepare");
    }
    Statement stmt(raw);
    // SQLite numbers parameters from 1: the first value goes to index 1, the third to index 3. A
    // value beyond the statement's last parameter fails to bind and throws.
    int index = 1;
    for (const auto& p : params) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(p)) {
            rc = sqlite3_bind_null(raw, index);
        } else if (auto* i = std::get_if<std::int64_t>(&p)) {
            rc = sqlite3_bind_int64(raw, index, *i);
        } else if (auto* s = std::get_if<std::string>(&p)) {
            // The length is passed, so embedded zero bytes survive, and SQLITE_TRANSIENT makes
            // SQLite copy the text, so the statement does not depend on the caller's values.
            rc = sqlite3_bind_text(raw, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        } else if (auto* b = std::get_if<std::vector<std::uint8_t>>(&p)) {
            rc = sqlite3_bind_blob(raw, index, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) fail(db, "bind");
        ++index;
    }
    return stmt;
}

}  // namespace

Database::Database(const std::string& path) {
    // The database holds password hashes and token digests: a new file is made readable by its
    // owner only, whatever the umask (SQLite gives its journal and WAL files the same mode).
    if (path != ":memory:" && path.rfind("file:", 0) != 0) {
        // O_EXCL makes this fail for a file that exists, whose mode then stays as it is. Other
        // failures are ignored here too, since the open below reports them.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; it holds the message and must
        // be closed here, because the destructor does not run after a throwing constructor.
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open database " + path + ": " + message);
    }
    if (sqlite3_db_readonly(db_, "main") == 1) {
        // SQLite falls back to reading a file it may not write; the server must write it.
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot write database " + path +
                                 ": the file or its folder is read-only for this user");
    }
    // A statement that meets another connection's lock retries for up to 5000 ms before it fails
    // and throws.
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { sqlite3_close(db_); }

void Database::script(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("database script failed: " + message);
    }
}

std::vector<Database::Row> Database::query(std::string_view sql, std::span<const Value> params) {
    Statement stmt = prepare(db_, sql, params);
    std::vector<Row> rows;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail(db_, "step");
        const int columns = sqlite3_column_count(stmt.get());
        Row row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt.get(), c)) {
            case SQLITE_INTEGER:
                row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt.get(), c)));
                break;
            case SQLITE_TEXT: {
                // The pointer is fetched before the byte count, as the text accessor may convert
                // the value and change its size.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
                row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), c))));
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), c));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), c));
                row.emplace_back(std::vector<std::uint8_t>(data, data + size));
                break;
            }
            default:
                // Takes NULL and also REAL columns, for which Value has no alternative.
                row.emplace_back(nullptr);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int64_t Database::execute(std::string_view sql, std::span<const Value> params) {
    Statement stmt = prepare(db_, sql, params);
    int rc;
    // Steps past any returned rows, as from a RETURNING clause, until the statement has run to its
    // end.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) fail(db_, "step");
    return sqlite3_changes64(db_);
}

std::int64_t Database::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace vantorel::server
