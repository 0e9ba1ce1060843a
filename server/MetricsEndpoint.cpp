/*
 * Serves small HTTP requests about the server's health and counters over a listener of its own.
 * start() binds and spawns acceptLoop(), which gives each accepted socket a strand and a serve()
 * coroutine; serve() reads one request head, takes status and body from answer(), writes the reply
 * and closes. The accept loop, the per-socket coroutines and stop() run on different executors, so
 * they share the socket list under mutex_ and the connection count as an atomic, and stop() posts
 * its closes to the strand that owns each object.
 */
#include "server/MetricsEndpoint.h"

#include "server/Log.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

namespace vantorel::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t maxHead = 8 * 1024;
constexpr int maxConnections = 16;
constexpr auto requestTime = std::chrono::seconds(5);
// Shorter than requestTime, which keeps running during the probe: a head that arrives within the
// first 3 s still leaves time to report a database timeout.
constexpr auto databaseWait = std::chrono::seconds(2);

std::string_view reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 503:
        return "Service Unavailable";
    }
    return "Error";
}

// For HEAD the body is left out but Content-Length still gives its size, as a GET would have
// returned it.
std::string response(int status, std::string_view contentType, const std::string& body, bool head) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    out += "Content-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    if (!head) out += body;
    return out;
}

}  // namespace

// The acceptor gets its own strand because acceptLoop() and the close posted by stop() may
// otherwise run on two threads of io at once.
MetricsEndpoint::MetricsEndpoint(asio::io_context& io, Sources sources)
    : io_(io), sources_(std::move(sources)), acceptor_(asio::make_strand(io)) {}

MetricsEndpoint::~MetricsEndpoint() { stop(); }

// The address must be a literal IP, since make_address resolves no names. started_ is set after
// listen() succeeds, so when an earlier step throws, stop() has nothing to do.
void MetricsEndpoint::start(const std::string& address, std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    // Read back from the socket because with port 0 the number is known only after bind().
    port_ = acceptor_.local_endpoint().port();
    started_ = true;
    // An exception ends the accept loop for good. It is logged here rather than left to escape
    // into the thread that runs the io_context.
    asio::co_spawn(acceptor_.get_executor(), acceptLoop(), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& error) {
            logLine(std::string("metrics listener failed: ") + error.what());
        }
    });
}

void MetricsEndpoint::stop() {
    if (!started_) return;
    started_ = false;
    asio::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    });
    // The list is swapped out so that the lock is not held while closing. The pointers are weak: a
    // connection that has already finished fails lock() and is skipped.
    std::vector<std::weak_ptr<tcp::socket>> open;
    {
        std::scoped_lock lock(mutex_);
        open.swap(open_);
    }
    for (auto& weak : open) {
        if (auto socket = weak.lock()) {
            // A socket must not be used from two threads at once, so the close runs on its strand.
            // It makes a pending read or write in serve() fail, which ends that coroutine.
            asio::post(socket->get_executor(), [socket] {
                boost::system::error_code ignored;
                socket->close(ignored);
            });
        }
    }
}

asio::awaitable<void> MetricsEndpoint::acceptLoop() {
    for (;;) {
        auto socket = std::make_shared<tcp::socket>(asio::make_strand(io_));
        auto [ec] = co_await acceptor_.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
        // The first test catches a close during the accept, the second a close during the pause
        // below, after which the accept fails with another error.
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (ec) {
            // An error such as running out of file descriptors tends to persist, and without the
            // pause the loop would spin on it.
            asio::steady_timer pause(acceptor_.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Only this loop increments serving_, so no race can exceed the limit between test and
        // increment; other strands only lower it. The connection over the limit is closed without
        // a reply.
        if (serving_.load() >= maxConnections) {
            boost::system::error_code ignored;
            socket->close(ignored);
            continue;
        }
        {
            std::scoped_lock lock(mutex_);
            // Dropping finished sockets at each accept keeps the list from growing with every
            // connection ever served.
            std::erase_if(open_, [](const auto& weak) { return weak.expired(); });
            open_.push_back(socket);
        }
        ++serving_;
        // The completion handler runs however serve() ends, an exception included, so the slot is
        // always given back.
        asio::co_spawn(socket->get_executor(), serve(socket), [this](std::exception_ptr) { --serving_; });
    }
}

asio::awaitable<void> MetricsEndpoint::serve(std::shared_ptr<tcp::socket> socket) {
    // The whole exchange has one deadline: a slow client is cut.
    asio::steady_timer deadline(socket->get_executor(), requestTime);
    // The handler holds a weak pointer so that the timer does not prolong the socket's life.
    // Closing the socket makes the pending read or write fail, and serve() then ends.
    deadline.async_wait([weak = std::weak_ptr(socket)](boost::system::error_code ec) {
        if (ec) return;
        if (auto s = weak.lock()) {
            boost::system::error_code ignored;
            s->close(ignored);
        }
    });
    std::string head;
    // The buffer cannot grow past maxHead. When it is full without a blank line the read ends with
    // not_found, the one error still answered; after the others no reply is attempted.
    auto [ec, n] = co_await asio::async_read_until(*socket, asio::dynamic_buffer(head, maxHead), "\r\n\r\n",
                                                   asio::as_tuple(asio::use_awaitable));
    std::string reply;
    if (ec) {
        if (ec != asio::error::not_found) co_return;  // closed, cut, or the deadline
        reply = response(400, "text/plain; charset=utf-8", "request head too large\n", false);
    } else {
        // "METHOD TARGET VERSION"; the query (if any) is ignored.
        const auto lineEnd = head.find("\r\n");
        // The read succeeded, so head contains a line end and lineEnd is valid. The views below
        // point into head, which must stay unchanged until answer() has returned.
        const std::string_view line(head.data(), lineEnd);
        const auto first = line.find(' ');
        // For "GET /metrics?x=1 HTTP/1.1" first is 3 and second is 16, which gives the target
        // "/metrics?x=1", cut to "/metrics" below. With fewer than two spaces second is npos and
        // the request is refused.
        const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) {
            reply = response(400, "text/plain; charset=utf-8", "bad request\n", false);
        } else {
            const auto method = line.substr(0, first);
            auto target = line.substr(first + 1, second - first - 1);
            target = target.substr(0, target.find('?'));
            if (method != "GET" && method != "HEAD") {
                reply = response(405, "text/plain; charset=utf-8", "only GET\n", false);
            } else {
                auto [status, body] = co_await answer(target);
                const bool metricsBody = target == "/metrics" && status == 200;
                reply = response(status,
                                 metricsBody ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain; charset=utf-8",
                                 body, method == "HEAD");
            }
        }
    }
    // A write error is ignored because the connection is closed next in either case.
    co_await asio::async_write(*socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    deadline.cancel();
    socket->close(ignored);
}

// Paths must match exactly, so "/metrics/" gets 404. /readyz asks notAccepting() first, and a
// server that takes no rooms answers without a database call.
asio::awaitable<std::pair<int, std::string>> MetricsEndpoint::answer(std::string_view path) {
    if (path == "/metrics") co_return std::pair{200, sources_.exposition()};
    if (path == "/healthz") co_return std::pair{200, std::string("ok\n")};
    if (path != "/readyz") co_return std::pair{404, std::string("not found\n")};
    if (auto why = sources_.notAccepting()) co_return std::pair{503, "not ready: " + *why + "\n"};
    // The probe answers on a storage thread; the timer here is cancelled by it, or expires.
    struct Probe {
        explicit Probe(asio::any_io_executor executor) : timer(executor, databaseWait) {}
        asio::steady_timer timer;
        std::atomic<int> answer = -1;
    };
    const auto executor = co_await asio::this_coro::executor;
    auto probe = std::make_shared<Probe>(executor);
    sources_.probeDatabase([probe, executor](bool ok) {
        // Posting to the connection's strand delays the cancel until this coroutine is suspended
        // in the wait. A cancel before that would find nothing to cancel, and the full 2 s would
        // pass.
        asio::post(executor, [probe, ok] {
            probe->answer = ok ? 1 : 0;
            probe->timer.cancel();
        });
    });
    co_await probe->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (probe->answer.load() != 1)
        co_return std::pair{503, std::string("not ready: the account database does not answer\n")};
    co_return std::pair{200, std::string("ready\n")};
}

}  // namespace vantorel::server
