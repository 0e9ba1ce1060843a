/*
 * Serves HTTP and WebSocket connections on a pool of network threads, with two further io_contexts
 * whose executors the API gets for slower work. start() binds the listener before it launches
 * threads; acceptLoop() then spawns one serve() coroutine per admitted connection. serve() answers
 * requests in turn through api_, or hands the stream to a WebSocketPeer for the rest of its life.
 * stop() unwinds in dependency order: rooms, sockets and network threads first, then the contexts
 * their handlers may post to.
 */
#include "server/Server.h"

#include "core/async/ThreadName.h"
#include "core/net/TcpOrTlsStream.h"
#include "server/AdminSocket.h"
#include "server/Log.h"
#include "server/MetricsEndpoint.h"
#include "server/WebSocketPeer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <pthread.h>

#include <algorithm>

namespace vantorel::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr int maxRequestsPerConnection = 100;

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

AccountStore::Limits storeLimits(const SessionLimits& limits) {
    AccountStore::Limits l;
    l.codeLifetimeMs = limits.signInCodeLifetimeMs;
    l.tokenLifetimeMs = limits.deviceTokenLifetimeMs;
    return l;
}

// Runs while config_ is being initialised, so the members built from config_ see a checked
// configuration; they must stay declared after it.
const ServerConfig& validated(const ServerConfig& config) {
    config.validate();
    return config;
}

unsigned networkThreads(const ServerConfig& config) {
    if (config.threads > 0) return config.threads;
    // hardware_concurrency() may return 0 when the count is unknown, and a pool of no threads
    // would serve nothing.
    return std::max(1u, std::thread::hardware_concurrency());
}

// The client a trusted proxy names in X-Real-IP (the proxy itself when it names none).
std::string clientBehindProxy(const http::request<http::string_body>& request, const std::string& proxy) {
    boost::system::error_code ec;
    // A missing or malformed header fails to parse and falls back to the proxy's address.
    // Converting the parsed address back to text gives one spelling per client, for instance for
    // an IPv6 address written in upper or lower case.
    const auto named = asio::ip::make_address(std::string(request["X-Real-IP"]), ec);
    return ec ? proxy : named.to_string();
}

}  // namespace

Server::Server(ServerConfig config)
    : config_(validated(config)),
      accounts_(
          AccountStore::open(config_.databasePath, storeLimits(config_.limits), wallMs, config_.databaseConnections)),
      files_(config_.webRoot),
      rooms_(net_.get_executor(), config_.limits, config_.instanceId),
      api_(config_, *accounts_, rooms_, files_, kdf_.get_executor(), storage_.get_executor()),
      connections_(config_.limits.maxConnections, config_.limits.maxConnectionsPerAddress),
      acceptor_(asio::make_strand(net_)),
      threads_(networkThreads(config_)) {
    // make_address throws on text that is no address, so a mistyped proxy stops construction
    // instead of being ignored.
    if (config_.trustedProxy) proxy_ = asio::ip::make_address(*config_.trustedProxy);
    if (config_.isTls()) {
        tls_.emplace(asio::ssl::context::tls_server);
        // With SSLv2 through TLS 1.1 switched off, a handshake needs TLS 1.2 or later.
        tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                          asio::ssl::context::single_dh_use);
        tls_->use_certificate_chain_file(*config_.tlsCertificate);
        tls_->use_private_key_file(*config_.tlsKey, asio::ssl::context::pem);
    }
}

Server::~Server() { stop(); }

std::string Server::localUrl() const {
    // An IPv6 address needs brackets in a URL, or its colons would run into the port's. The port
    // is known once start() has bound the listener.
    std::string host = config_.listenAddress;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return std::string(config_.isTls() ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void Server::post(std::function<void()> f) { asio::post(net_, std::move(f)); }

void Server::start() {
    if (started_) return;
    const tcp::endpoint endpoint(asio::ip::make_address(config_.listenAddress), config_.port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    // A configured port of 0 lets the system choose one, so the real number is read back from the
    // socket before the API is told.
    port_ = acceptor_.local_endpoint().port();
    api_.setPort(port_);
    if (config_.metricsAddress) {
        metrics().enable();
        metricsEndpoint_ = std::make_unique<MetricsEndpoint>(net_, metricsSources());
        metricsEndpoint_->start(*config_.metricsAddress, config_.metricsPort);
    }
    if (!config_.adminSocket.empty()) {
        admin_ = std::make_unique<AdminSocket>(config_.adminSocket,
                                               [this](std::string_view command) { return adminCommand(command); });
    }
    // Set after the listener, metrics and admin socket are up: if one of them throws, stop() sees
    // a server that never started and returns at once.
    started_ = true;

    // These guards keep run() from returning while a context is idle; without them the kdf and
    // storage threads would exit before their first job.
    netWork_.emplace(net_.get_executor());
    kdfWork_.emplace(kdf_.get_executor());
    storageWork_.emplace(storage_.get_executor());
    // The loop runs on the acceptor's strand, the one stop() uses to close the acceptor, so
    // closing never overlaps an accept being started. The handler logs what would otherwise end
    // the loop silently.
    asio::co_spawn(acceptor_.get_executor(), acceptLoop(), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            logLine(std::string("accept loop failed: ") + error.what());
        }
    });
    // The count must be complete before the first thread starts, since the thread that brings it
    // to zero signals netDone_.
    netRunning_ = threads_;
    for (unsigned i = 0; i < threads_; ++i) netThreads_.emplace_back([this] { runNetwork(); });
    // A single thread runs this context, so jobs posted to it are done one at a time and leave the
    // network threads free.
    kdfThread_ = std::jthread([this] {
        setCurrentThreadName("server.kdf");
        kdf_.run();
    });
    // There are as many threads as the store says it can work at once; more would just wait for
    // one another.
    for (unsigned i = 0; i < accounts_->concurrency(); ++i) {
        storageThreads_.emplace_back([this] {
            setCurrentThreadName("server.db");
            storage_.run();
        });
    }
    logEvent("listening", std::string("listening on ") + localUrl() + " with " + std::to_string(threads_) +
                              " network thread" + (threads_ == 1 ? "" : "s") +
                              (config_.development ? " (development mode)" : ""));
    if (metricsEndpoint_) {
        const auto& address = *config_.metricsAddress;
        logLine("metrics on http://" + (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" +
                std::to_string(metricsEndpoint_->port()) + "/metrics");
    }
}

void Server::runNetwork() {
    setCurrentThreadName("server.net");
    for (;;) {
        try {
            // After an exception, run() may be called again without a restart and goes on with the
            // remaining handlers. A normal return means the context was stopped or ran out of
            // work.
            net_.run();
            break;
        } catch (const std::exception& error) {
            // A handler that throws must not take the whole server down.
            logLine(std::string("network thread: ") + error.what());
        }
    }
    // The last thread to leave fulfils the promise stop() waits on; a promise can be set once,
    // which the countdown ensures.
    if (--netRunning_ == 0) netDone_.set_value();
}

void Server::stop() {
    // Makes repeated calls harmless, the destructor's included, and protects get_future() below,
    // which throws when called a second time.
    if (!started_ || stopped_) return;
    stopped_ = true;
    // The admin socket goes first, as its commands call into this object.
    admin_.reset();
    if (metricsEndpoint_) metricsEndpoint_->stop();
    asio::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    rooms_.shutdown();
    // Their sockets now send "ended" and a closing handshake; most are done within
    // a round trip. Those still there after a second are cut below.
    sockets_.waitForNone(std::chrono::seconds(1));
    // Every closer hops to its connection's strand; one admitted meanwhile is closed as it registers.
    connections_.closeAll();
    // Without its guard, run() returns once the last handler and pending operation are gone.
    netWork_.reset();
    // Sockets and timers wind down by themselves; do not wait on stragglers.
    if (netDone_.get_future().wait_for(std::chrono::seconds(3)) != std::future_status::ready) net_.stop();
    // Network threads are joined before the other contexts stop, because their handlers can still
    // hand work to those contexts.
    for (auto& thread : netThreads_)
        if (thread.joinable()) thread.join();
    kdfWork_.reset();
    // Jobs still queued are abandoned; one already running is finished, since the join waits for
    // it.
    kdf_.stop();
    if (kdfThread_.joinable()) kdfThread_.join();
    // A statement in progress finishes first (at most the database's busy timeout).
    storageWork_.reset();
    storage_.stop();
    for (auto& thread : storageThreads_)
        if (thread.joinable()) thread.join();
    logEvent("stopped", "stopped");
}

asio::awaitable<void> Server::acceptLoop() {
    for (;;) {
        // Each connection gets a strand of its own: its reads, writes and timers take turns there.
        tcp::socket socket(asio::make_strand(net_));
        auto [ec] = co_await acceptor_.async_accept(socket, asio::as_tuple(asio::use_awaitable));
        // A close that falls between two accepts, such as during the pause below, makes the next
        // accept fail with another error than operation_aborted, so the acceptor's state is tested
        // too.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (ec) {
            // Out of descriptors and the like: pause instead of spinning.
            asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(100));
            // At 100 ms a pause, a lasting failure costs about ten attempts a second.
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        boost::system::error_code ignored;
        // This fails when the client has already gone, and without an address the connection can
        // be neither counted nor matched with the proxy.
        const auto remote = socket.remote_endpoint(ignored);
        if (ignored) {
            socket.close(ignored);
            continue;
        }
        const bool viaProxy = proxy_ && remote.address() == *proxy_;
        std::string client = remote.address().to_string();
        // The proxy's connections are not counted per address (they carry many clients).
        std::string counted = viaProxy ? std::string() : client;
        // One address cannot take every connection: the extra ones are closed at once.
        const std::uint64_t id = connections_.admit(counted);
        // An id of 0 means the connection was refused and not counted, so there is nothing to
        // release.
        if (id == 0) {
            socket.close(ignored);
            continue;
        }
        // Small messages go out at once instead of waiting for earlier data to be acknowledged. A
        // failure here costs only latency, so it is ignored.
        socket.set_option(tcp::no_delay(true), ignored);
        // Runs when serve() finishes, by return or by exception, and so pairs the admission with
        // its release. It keeps its own copy of the counted address because release() must get the
        // same text as admit().
        auto done = [this, id, counted](std::exception_ptr e) {
            connections_.release(id, counted);
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& error) {
                logLine(std::string("connection failed: ") + error.what());
            }
        };
        // Taken before the socket is moved into the stream; serve() then runs on the connection's
        // own strand.
        const auto executor = socket.get_executor();
        TcpOrTlsStream stream = tls_ ? TcpOrTlsStream(std::move(socket), *tls_) : TcpOrTlsStream(std::move(socket));
        asio::co_spawn(executor, serve(std::move(stream), id, std::move(client), viaProxy), done);
    }
}

asio::awaitable<void> Server::serve(TcpOrTlsStream stream, std::uint64_t id, std::string client, bool viaProxy) {
    // Until the socket becomes a WebSocket, stop() closes it on its strand, if
    // this coroutine (on the same strand) is still there.
    const auto executor = stream.get_executor();
    // The closer refers to `stream`, which lives in this coroutine's frame. This token dies with
    // the frame, so a closer that arrives late finds the weak pointer expired and leaves the
    // stream alone. As both run on one strand, the frame cannot vanish between the check and the
    // close.
    const auto here = std::make_shared<bool>(true);
    connections_.setCloser(id, [executor, alive = std::weak_ptr<bool>(here), &stream] {
        asio::post(executor, [alive, &stream] {
            if (!alive.lock()) return;
            boost::system::error_code ignored;
            stream.socket().close(ignored);
        });
    });
    boost::system::error_code ec;
    // Outlives the single request: bytes read past its end, such as a pipelined next request, stay
    // here for the next turn.
    beast::flat_buffer buffer;
    if (stream.tls()) {
        stream.expires_after(config_.limits.tlsHandshakeTimeout);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
    for (int served = 0; served < maxRequestsPerConnection; ++served) {
        // The wait is skipped when bytes of the next request are already buffered, as the client
        // may send nothing more before it gets an answer. The first request has no idle wait; its
        // head timeout starts at once.
        if (served > 0 && buffer.size() == 0) {
            // A kept-alive connection that stays quiet between requests is closed.
            stream.expires_after(config_.limits.keepAliveTimeout);
            std::size_t received = 0;
            received =
                co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
            buffer.commit(received);
            if (ec) break;
        }
        http::request_parser<http::string_body> parser;
        parser.header_limit(8 * 1024);
        parser.body_limit(64 * 1024);
        // The head has its own short deadline (however slowly it trickles in), the body the request's.
        stream.expires_after(config_.limits.requestHeadTimeout);
        // The whole head is looked at before it is parsed: the parser joins folded lines
        // (obs-fold) silently, and such a request is refused instead.
        bool folded = false;
        for (;;) {
            // The view is rebuilt on each turn, since prepare() may move the buffer's storage.
            // Looking consumes nothing, so async_read_header() later parses the same bytes. A head
            // with no blank line in its first 8 KiB also ends the loop and is left to the parser's
            // header limit.
            const std::string_view head(static_cast<const char*>(buffer.data().data()), buffer.size());
            if (head.find("\r\n\r\n") != std::string_view::npos || head.size() > 8 * 1024) {
                folded = foldsHeaderLines(head);
                break;
            }
            std::size_t received = 0;
            received =
                co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(asio::use_awaitable, ec));
            buffer.commit(received);
            if (ec) break;
        }
        // Turned into a parse error so that a folded head takes the same path as other malformed
        // requests and gets an answer.
        if (!ec && folded) ec = http::error::bad_value;
        if (!ec) {
            co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        }
        // A request without a body is complete after its head, so neither the second read nor its
        // longer deadline applies.
        if (!ec && !parser.is_done()) {
            stream.expires_after(config_.limits.requestTimeout);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) {
            // The listed errors mean the client left, fell silent or was closed here, so no one is
            // waiting for an answer. For the rest, the version may never have been parsed, so the
            // answer uses 11, meaning HTTP/1.1.
            if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                ec != asio::error::operation_aborted && ec != asio::error::connection_reset) {
                // Malformed or oversized request: say so once, then hang up.
                auto bad = api_.badRequest(11);
                stream.expires_after(config_.limits.writeTimeout);
                co_await http::async_write(stream, bad, asio::redirect_error(asio::use_awaitable, ec));
            }
            break;
        }
        auto request = parser.release();
        if (request.count(http::field::host) > 1 || request.count(http::field::origin) > 1) {
            // Which one counts would depend on who reads it (a proxy may take the other).
            auto bad = api_.badRequest(request.version());
            stream.expires_after(config_.limits.writeTimeout);
            co_await http::async_write(stream, bad, asio::redirect_error(asio::use_awaitable, ec));
            break;
        }
        if (beast::websocket::is_upgrade(request)) {
            auto target = api_.upgradeTarget(request);
            if (auto* refusal = std::get_if<HttpApi::Response>(&target)) {
                // Announces the close that the break below carries out.
                refusal->keep_alive(false);
                co_await http::async_write(stream, *refusal, asio::redirect_error(asio::use_awaitable, ec));
                break;
            }
            auto peer = std::make_shared<WebSocketPeer<TcpOrTlsStream>>(std::move(stream), config_.limits,
                                                                        std::get<SocketTarget>(target));
            // Replaces the earlier closer, whose stream has just been moved from; from here on
            // stop() must reach the connection through the peer. The weak pointer keeps the
            // registration from prolonging the peer's life.
            connections_.setCloser(id, [executor, weak = std::weak_ptr(peer)] {
                asio::post(executor, [weak] {
                    if (auto p = weak.lock()) p->abort();
                });
            });
            // Counts this socket until run() returns, which is what the one-second wait in stop()
            // watches.
            const OpenCount::Hold served = sockets_.hold();
            co_await peer->run(std::move(request), rooms_);
            // Leaves without the shutdown below, because the stream now belongs to the peer.
            co_return;
        }
        // Named before the co_await: GCC 12 destroys a ?: temporary in a co_await operand twice.
        std::string requester = viaProxy ? clientBehindProxy(request, client) : client;
        HttpApi::Response response = co_await api_.handle(request, std::move(requester));
        // The write gets a fresh deadline, so time spent in handle() is not taken from it.
        stream.expires_after(config_.limits.requestTimeout);
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !response.keep_alive()) break;
    }
    // TLS says goodbye with an alert and awaits the client's, for two seconds at most. Plain TCP
    // just ends its sending side. Errors no longer matter, as the connection is over either way.
    if (stream.tls()) {
        stream.expires_after(std::chrono::seconds(2));
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    } else {
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
}

}  // namespace vantorel::server
