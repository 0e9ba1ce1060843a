// The server's HTTP request handling: bytes as they arrive on a connection,
// read by the same parser settings as the server's (8 KiB head, 64 KiB body),
// then the upgrade gate or the handler, with a private SQLite store in a
// temporary folder and the development switch on. Up to four requests per
// input, as on a kept-alive connection. "@TOKEN@" in the input stands for a
// valid device token, "@CODE@" for the sign-in code of the latest redirect,
// so that the account and exchange paths are reached.
//
// Every response must serialise, and none may be the 503 the handler gives
// when it caught an exception: nothing here locks the database or runs out
// of rooms, so that 503 would mean a handler failed on its input.
#include "server/HttpApi.h"
#include "server/RoomRegistry.h"
#include "server/ServerConfig.h"
#include "server/SqliteAccountStore.h"
#include "server/StaticFiles.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace vantorel::server;

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Harness {
    std::filesystem::path dir;
    ServerConfig config;
    asio::io_context io;
    std::unique_ptr<AccountStore> accounts;
    std::unique_ptr<StaticFiles> files;
    std::unique_ptr<RoomRegistry> rooms;
    std::unique_ptr<HttpApi> api;
    std::string token;

    Harness() {
        std::string base = std::filesystem::temp_directory_path() / "vantorel-fuzz-http-XXXXXX";
        if (!::mkdtemp(base.data())) std::abort();
        dir = base;
        config.port = 8080;
        config.databasePath = (dir / "accounts.sqlite3").string();
        config.webRoot = VANTOREL_WEB_ROOT;
        config.development = true;
        config.passwordIterations = 1;
        accounts = std::make_unique<SqliteAccountStore>(config.databasePath, AccountStore::Limits{}, wallMs);
        files = std::make_unique<StaticFiles>(config.webRoot);
        rooms = std::make_unique<RoomRegistry>(io.get_executor(), config.limits);
        api = std::make_unique<HttpApi>(config, *accounts, *rooms, *files, io.get_executor(), io.get_executor());
        token = accounts->issueDeviceToken(accounts->ensureDevelopmentAccount("host@example.com"));
    }
    ~Harness() {
        rooms->shutdown();
        io.poll();
        std::filesystem::remove_all(dir);
    }
};

Harness& harness() {
    static Harness* h = [] {
        auto* made = new Harness;
        std::atexit([] { delete &harness(); });
        return made;
    }();
    return *h;
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& with) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + with.size()))
        text.replace(at, placeholder.size(), with);
}

// The response as bytes on the wire; throws when it cannot be written.
std::string wire(HttpApi::Response& response) {
    response.prepare_payload();
    std::ostringstream out;
    out << response;
    return out.str();
}

HttpApi::Response handled(Harness& h, const HttpApi::Request& request) {
    std::optional<HttpApi::Response> result;
    std::exception_ptr failure;
    auto handling = h.api->handle(request, "127.0.0.1");
    asio::co_spawn(h.io, std::move(handling), [&](std::exception_ptr e, HttpApi::Response r) {
        failure = e;
        result = std::move(r);
    });
    while (!result && h.io.run_one() > 0) {}
    h.io.restart();
    if (failure) std::rethrow_exception(failure);
    if (!result) __builtin_trap();  // the handler never finished
    return std::move(*result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    std::string input(reinterpret_cast<const char*>(data), size);
    replaceAll(input, "@TOKEN@", h.token);
    std::string code = "none";

    std::string_view rest = input;
    for (int n = 0; n < 4 && !rest.empty(); ++n) {
        std::string current(rest);
        replaceAll(current, "@CODE@", code);
        http::request_parser<http::string_body> parser;
        parser.header_limit(8 * 1024);
        parser.body_limit(64 * 1024);
        parser.eager(true);
        boost::beast::error_code ec;
        std::size_t used = 0;
        while (!ec && !parser.is_done() && used < current.size()) {
            const std::size_t step = parser.put(asio::buffer(current.data() + used, current.size() - used), ec);
            if (step == 0 && !ec) break;
            used += step;
        }
        if (!ec && !parser.is_done()) parser.put_eof(ec);
        if (ec) {
            auto bad = h.api->badRequest(11);
            (void)wire(bad);
            return 0;
        }
        HttpApi::Request request = parser.release();
        HttpApi::Response response;
        if (boost::beast::websocket::is_upgrade(request)) {
            auto target = h.api->upgradeTarget(request);
            if (auto* refusal = std::get_if<HttpApi::Response>(&target)) {
                (void)wire(*refusal);
            }
            return 0;
        }
        response = handled(h, request);
        if (response.result() == http::status::service_unavailable &&
            response.body().find("\"unavailable\"") != std::string::npos)
            __builtin_trap();
        (void)wire(response);
        const std::string_view location = response[http::field::location];
        if (const auto at = location.find("code="); at != std::string_view::npos) code = location.substr(at + 5);
        rest = std::string_view(current).substr(used);
        input = std::string(rest);
        rest = input;
    }
    h.io.poll();
    h.io.restart();
    return 0;
}
