/*
 * Runs each HTTP request on a TCP connection of its own and turns what stopped it into one
 * exception. NetClient::request hands perform to the client's executor; perform resolves,
 * connects, does the TLS handshake where the URL asks for it, and lets exchange send the request
 * and read the reply. The whole-transfer timer and the client's invalidation can both break in,
 * each through a RequestGuard that records the reason before the socket is closed. The pending
 * operation then fails, and perform reads those flags to choose the error. The shared
 * NetClientState keeps limits and TLS context alive for work that outlasts the NetClient.
 */
#include "core/net/NetClient.h"

#include "core/async/AwaitOn.h"
#include "core/net/Endpoint.h"
#include "core/net/NetClientState.h"
#include "core/net/NetError.h"
#include "core/net/TcpOrTlsStream.h"
#include "core/net/WebSocket.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>

namespace vantorel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Leaves TLS 1.2 and newer. The extra CA joins the system store instead of replacing it, an empty
// string counts as none, and PEM that cannot be parsed throws out of the NetClient constructor.
asio::ssl::context makeTlsContext(const std::optional<std::string>& extraCaPem) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    context.set_default_verify_paths();
    if (extraCaPem && !extraCaPem->empty()) {
        context.add_certificate_authority(asio::buffer(*extraCaPem));
    }
    context.set_verify_mode(asio::ssl::verify_peer);
    return context;
}

/// Shared between a request's coroutine and the callbacks that may stop it (the
/// whole-transfer timer and invalidateAndCancel), so neither outlives what it touches.
struct RequestGuard {
    std::function<void()> abort;  // closes the socket; set while the request runs
    bool timedOut = false;
    bool invalidated = false;
    // Set once perform is done with its locals: abort refers to them, so a callback that comes
    // late must do nothing.
    bool finished = false;
    void stop() {
        if (!finished && abort) {
            abort();
        }
    }
};

asio::awaitable<HttpResponse> exchange(TcpOrTlsStream& stream, const Endpoint& endpoint, const HttpRequest& request,
                                       const NetLimits& limits, Clock::time_point deadline, std::string_view& step) {
    // Time for the next step: the rest of the deadline, capped by idleTimeout and at least 1 ms.
    // With the default limits, 12 s into a 20 s transfer this is min(8 s, 15 s) = 8 s; past the
    // deadline the negative rest becomes 1 ms.
    auto budget = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return std::max(std::chrono::milliseconds(1), std::min(left, limits.idleTimeout));
    };
    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(endpoint.target);
    message.version(11);
    message.set(http::field::host, endpoint.hostHeader);
    message.set(http::field::user_agent, "Vantorel");
    message.set(http::field::connection, "close");
    // set replaces a field of the same name, so a caller's field overrides the ones above, and of
    // two with equal names the last is sent.
    for (const auto& [name, value] : request.headers) {
        message.set(name, value);
    }
    message.body() = request.body;
    // A POST or PUT with an empty body still gets "Content-Length: 0"; a GET without a body gets
    // no length field.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        message.prepare_payload();
    }
    step = "send request";
    stream.expires_after(budget());
    co_await http::async_write(stream, message, asio::use_awaitable);

    step = "receive reply";
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(limits.maxResponseBody);
    // One read at a time with a fresh idle limit, so a reply that trickles in keeps
    // going while one that stalls fails after idleTimeout.
    do {
        stream.expires_after(budget());
        co_await http::async_read_some(stream, buffer, parser, asio::use_awaitable);
    } while (!parser.is_done());
    stream.expires_never();

    auto reply = parser.release();
    HttpResponse response;
    response.status = static_cast<int>(reply.result_int());
    for (const auto& field : reply) {
        response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(reply.body());
    co_return response;
}

// Both parameters are taken by value so that the coroutine's frame owns them: the TLS context must
// outlive the stream below, even when the NetClient is gone.
asio::awaitable<HttpResponse> perform(std::shared_ptr<detail::NetClientState> client, HttpRequest request) {
    // Nothing suspends between this check and track() below, so an invalidation on the same
    // executor cannot slip in between unnoticed.
    if (client->invalidated) {
        throw NetError::invalidated();
    }
    const Endpoint endpoint = Endpoint::parse(request.url, false);
    auto executor = co_await asio::this_coro::executor;
    const auto limit = std::min(request.timeout, client->limits.resourceTimeout);
    const auto deadline = Clock::now() + limit;

    asio::ip::tcp::resolver resolver(executor);
    TcpOrTlsStream stream = endpoint.tls ? TcpOrTlsStream(executor, client->tls) : TcpOrTlsStream(executor);

    auto guard = std::make_shared<RequestGuard>();
    // Covers every stage: cancelling the resolver ends a lookup, closing the socket ends a
    // connect, handshake, read or write.
    guard->abort = [&resolver, &stream] {
        resolver.cancel();
        error_code ignored;
        stream.socket().close(ignored);
    };
    const auto key = client->track([guard] {
        guard->invalidated = true;
        guard->stop();
    });
    asio::steady_timer wholeTransfer(executor, deadline);
    wholeTransfer.async_wait([guard](error_code ec) {
        if (!ec) {
            guard->timedOut = true;
            guard->stop();
        }
    });

    std::string_view step = "resolve";
    std::exception_ptr failure;
    std::optional<HttpResponse> response;
    try {
        auto results =
            co_await resolver.async_resolve(endpoint.host, std::to_string(endpoint.port), asio::use_awaitable);
        step = "connect";
        // One expiry covers connect and handshake together, 15 s with the defaults. The lookup
        // before it is bounded by wholeTransfer alone.
        stream.expires_after(
            std::min(client->limits.idleTimeout, std::chrono::duration_cast<std::chrono::milliseconds>(limit)));
        co_await stream.async_connect(results, asio::use_awaitable);
        if (stream.tls()) {
            step = "TLS handshake";
            stream.verifyServer(endpoint.host, endpoint.hostIsAddress);
            co_await stream.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        }
        response = co_await exchange(stream, endpoint, request, client->limits, deadline, step);
    } catch (...) {
        // Kept for later, because the cleanup serves success and failure alike and co_await is not
        // allowed inside a catch handler.
        failure = std::current_exception();
    }
    guard->finished = true;
    wholeTransfer.cancel();
    // After an invalidation the key has already left the registry, and erasing it again does
    // nothing.
    client->untrack(key);
    error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);

    if (!failure) {
        co_return std::move(*response);
    }
    const auto state = co_await asio::this_coro::cancellation_state;
    // A stopped operation reports much the same error whoever stopped it, so the flags are asked
    // first, then the caller's cancellation; what remains is a real transport failure, named by
    // step.
    if (guard->timedOut) {
        throw NetError::timedOut();
    }
    if (guard->invalidated) {
        throw NetError::invalidated();
    }
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        if (state.cancelled() != asio::cancellation_type::none) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        throw NetError::fromCode(error.code(), step);
    }
}

}  // namespace

NetClient::NetClient(asio::any_io_executor executor, NetLimits limits, std::optional<std::string> extraTrustedCaPem)
    : state_(std::make_shared<detail::NetClientState>(std::move(executor), limits, makeTlsContext(extraTrustedCaPem))) {
}

// Runs at once when already on the executor, otherwise it is queued there.
NetClient::~NetClient() {
    // Stop everything on the client's executor; the state lives on in what still runs.
    asio::dispatch(state_->executor, [state = state_] { state->invalidate(); });
}

// The body starts when awaited and reads state_ then, so the client must still exist at that
// moment; perform holds its own reference afterwards.
asio::awaitable<HttpResponse> NetClient::request(HttpRequest request) {
    co_return co_await awaitOn(state_->executor, perform(state_, std::move(request)));
}

std::shared_ptr<WebSocket> NetClient::webSocket(std::string_view url) {
    const Endpoint endpoint = Endpoint::parse(url, true);
    return std::make_shared<WebSocket>(state_, endpoint);
}

void NetClient::invalidateAndCancel() { state_->invalidate(); }

const asio::any_io_executor& NetClient::executor() const { return state_->executor; }

const NetLimits& NetClient::limits() const { return state_->limits; }

}  // namespace vantorel
