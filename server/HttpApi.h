// The server's HTTP surface: session creation, the device-code exchange, the
// account lookup, the sign-in page with its loopback redirect, the helper
// page's files, and the gate for WebSocket upgrades (path, Host and Origin).
// Handlers run on the connections' strands, several at once on the network
// threads (the registry and the sign-in throttle lock themselves; the rest is
// read-only after start); account storage runs on the storage executor and
// password checks on the key-derivation executor, and the handlers await
// them, so a slow database or hash never holds up the relay.
#pragma once

#include "server/AccountStore.h"
#include "server/RoomRegistry.h"
#include "server/ServerConfig.h"
#include "server/SignInThrottle.h"
#include "server/SocketTarget.h"
#include "server/StaticFiles.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <set>
#include <string>
#include <variant>

namespace vantorel::server {

// True when a request head (up to its empty line) continues a header line on the next
// (obs-fold: a line break followed by a space or a tab), which RFC 9112 lets a server refuse
// and which a proxy in front may read differently.
bool foldsHeaderLines(std::string_view head);

class HttpApi {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    // `accounts` is used on the `storage` executor only (from the constructor on).
    HttpApi(const ServerConfig& config, AccountStore& accounts, RoomRegistry& rooms, const StaticFiles& files,
            boost::asio::any_io_executor kdf, boost::asio::any_io_executor storage);

    // The port actually bound (the config may ask for any port).
    void setPort(std::uint16_t port);

    // `client` is the peer's IP address (the unit of the sign-in limits).
    boost::asio::awaitable<Response> handle(const Request& request, std::string client);

    // For an upgrade request: where the socket goes, or the refusal to send.
    std::variant<SocketTarget, Response> upgradeTarget(const Request& request) const;

    // The answers for a request that could not be read (400, closing) and for
    // one whose handling failed (503): with every header of other responses.
    Response badRequest(unsigned version) const;
    Response unavailable(const Request& request) const;

    bool hostAllowed(std::string_view host) const;
    bool originAllowed(std::string_view origin) const;

private:
    std::variant<SocketTarget, Response> upgradeRoute(const Request& request) const;
    boost::asio::awaitable<Response> route(const Request& request, const std::string& client);
    boost::asio::awaitable<Response> createSession(const Request& request);
    boost::asio::awaitable<Response> exchangeCode(const Request& request);
    boost::asio::awaitable<Response> accountMe(const Request& request);
    Response signInPage(const Request& request);
    boost::asio::awaitable<Response> signIn(const Request& request, const std::string& client);
    Response staticFile(const Request& request);
    boost::asio::awaitable<std::optional<Account>> bearerAccount(const Request& request);
    // Runs `f` on the storage executor and resumes here with its result.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F&>> onStorage(F f);
    // The headers every response carries (those a handler set stay).
    void finish(Response& response) const;

    const ServerConfig& config_;
    AccountStore& accounts_;
    RoomRegistry& rooms_;
    const StaticFiles& files_;
    boost::asio::any_io_executor kdf_;
    boost::asio::any_io_executor storage_;
    std::set<std::string, std::less<>> hosts_;
    std::set<std::string, std::less<>> origins_;
    std::string dummyPasswordHash_;
    SignInThrottle throttle_;
};

}  // namespace vantorel::server
