#pragma once
// NetClient: the HTTP and WebSocket client of one connection (core/net). HTTP/1.1
// requests over http/https and WebSockets over ws/wss, with TLS verified against the
// system's CA store (host name checked, SNI sent). Nothing is persisted (no cookies,
// no cache) and redirects are never followed: a 3xx reply is the final reply.
//
// Usage for plain requests (e.g. account calls):
//     NetClient client(strand);
//     HttpResponse reply = co_await client.request({.method = "POST", .url = url,
//         .headers = {{"Content-Type", "application/json"}}, .body = json});
//     // reply.status, reply.header("Location"), reply.body
// request() fails with NetError on transport failures: no data for
// NetLimits::idleTimeout (15 s), the whole transfer over resourceTimeout (20 s) or
// over the request's own timeout (60 s by default), TLS or connect failures, a reply
// body over maxResponseBody; the caller's cancellation throws operation_aborted.
//
// Thread affinity: request() may be awaited from any executor (the work runs on the
// client's executor); webSocket(), invalidateAndCancel() and every WebSocket operation
// on the client's executor only. Lifetime: destroying the client invalidates it.

#include "core/net/HttpRequest.h"
#include "core/net/NetLimits.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

namespace detail {
struct NetClientState;
}
class WebSocket;

class NetClient {
public:
    /// `executor` should be a strand (or a single-threaded io_context's executor).
    /// `extraTrustedCaPem`, when not empty, adds a CA certificate (PEM) to the system's trust store; only
    /// tests use it, for a CA made at test time. There is no way to skip verification.
    explicit NetClient(boost::asio::any_io_executor executor, NetLimits limits = {},
                       std::optional<std::string> extraTrustedCaPem = std::nullopt);
    ~NetClient();

    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    /// Sends one request and returns the whole reply (any status, 3xx included).
    boost::asio::awaitable<HttpResponse> request(HttpRequest request);

    /// A new, unstarted WebSocket for a "ws" or "wss" URL. Throws NetError for another URL.
    std::shared_ptr<WebSocket> webSocket(std::string_view url);

    /// Stops every request and socket of this client; later ones fail at once.
    void invalidateAndCancel();

    const boost::asio::any_io_executor& executor() const;
    const NetLimits& limits() const;

private:
    std::shared_ptr<detail::NetClientState> state_;
};

}  // namespace vantorel
