/*
 * Runs an HTTP and WebSocket server on loopback whose behaviour a test scripts and whose traffic
 * it inspects. One thread runs the io_context: a coroutine accepts connections and spawns another
 * for each, which does the TLS handshake if configured, reads one request, then either answers it
 * from the HTTP handler or becomes a WebSocket session. Requests, frames and close details are
 * recorded in state under a single mutex, which test threads read as copies or wait on through a
 * condition variable. Calls that act on a socket are dispatched to the server thread, so streams
 * and write queues need no lock.
 */
#include "tests/support/TestServer.h"

#include "core/async/ThreadName.h"
#include "core/net/TcpOrTlsStream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace vantorel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace detail {

// Owned jointly by the server and its sockets. Because each listed socket also points back here,
// the list forms a reference cycle that ~TestServer has to break.
struct TestServerShared {
    explicit TestServerShared(asio::any_io_executor ex) : executor(std::move(ex)) {}

    // Callers release the mutex first, so a woken waiter can take it at once.
    void notify() { changed.notify_all(); }

    asio::any_io_executor executor;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Guarded by mutex.
    TestServer::HttpHandler httpHandler;
    TestServer::OpenHandler openHandler;
    TestServer::MessageHandler messageHandler;
    std::vector<RecordedRequest> requests;
    // In the order the WebSocket handshakes finished. Closed sockets stay listed, so positions in
    // the list remain stable while the server lives.
    std::vector<std::shared_ptr<ServerSocket>> sockets;
};

}  // namespace detail

// Compares names without regard to case and returns the first match. An empty value is returned as
// an empty string, so it differs from an absent header.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (beast::iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

ServerSocket::ServerSocket(std::shared_ptr<detail::TestServerShared> shared, std::string path, std::size_t index)
    : shared_(std::move(shared)), path_(std::move(path)), index_(index) {}

// The part after the last slash: "/live/7" gives "7", "/live/" gives an empty string, and a path
// without a slash is returned whole. The path is the raw request target, so a query string stays
// part of the result.
std::string ServerSocket::channel() const {
    const auto slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// Returns a copy, because the server thread may append to the list as soon as the lock is
// released.
std::vector<ReceivedFrame> ServerSocket::received() const {
    std::lock_guard lock(shared_->mutex);
    return received_;
}

std::size_t ServerSocket::receivedCount() const {
    std::lock_guard lock(shared_->mutex);
    return received_.size();
}

std::vector<std::string> ServerSocket::texts() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<std::string> result;
    for (const auto& frame : received_) {
        if (!frame.binary) {
            result.push_back(frame.data);
        }
    }
    return result;
}

bool ServerSocket::isOpen() const {
    std::lock_guard lock(shared_->mutex);
    return open_;
}

// Set only when reading ended through a WebSocket close; a connection that broke off leaves it
// untouched.
std::optional<std::uint16_t> ServerSocket::clientCloseCode() const {
    std::lock_guard lock(shared_->mutex);
    return clientCloseCode_;
}

std::optional<std::string> ServerSocket::clientCloseReason() const {
    std::lock_guard lock(shared_->mutex);
    return clientCloseReason_;
}

std::size_t ServerSocket::pingsReceived() const {
    std::lock_guard lock(shared_->mutex);
    return pings_;
}

namespace {

// Two groups of state live here. What tests read (frames, ping count, open flag, close details) is
// guarded by the shared mutex; the stream, timer, queue and the three flags below are touched only
// on the server thread, which is why the public calls dispatch there.
class ServerSocketImpl final : public ServerSocket, public std::enable_shared_from_this<ServerSocketImpl> {
public:
    ServerSocketImpl(std::shared_ptr<detail::TestServerShared> shared, std::string path, std::size_t index,
                     TcpOrTlsStream stream)
        : ServerSocket(std::move(shared), std::move(path), index),
          ws_(std::move(stream)),
          readWake_(shared_->executor, asio::steady_timer::time_point::max()) {}

    // The session from handshake to end. It takes the upgrade request that serve() has already
    // read from the stream, so the handshake must be given that request instead of reading one
    // itself.
    asio::awaitable<void> run(http::request<http::string_body> request) {
        auto self = this->shared_from_this();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // Raises Beast's default limit of 16 MiB, so that large test messages are not refused.
        ws_.read_message_max(64 * 1024 * 1024);
        // The callback is stored inside ws_, which this object owns; a shared pointer in it would
        // keep the object alive for ever.
        std::weak_ptr<ServerSocketImpl> weak = self;
        // Beast handles control frames while a read is in progress, so pings are not counted while
        // reading is paused. No notify follows the count; waitUntil() notices it at its next
        // periodic check.
        ws_.control_callback([weak](websocket::frame_type kind, beast::string_view) {
            if (auto me = weak.lock(); me && kind == websocket::frame_type::ping) {
                std::lock_guard lock(me->shared_->mutex);
                ++me->pings_;
            }
        });
        error_code ec;
        co_await ws_.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
        // A failed handshake has already used up an index but never enters the socket list.
        if (ec) {
            markClosed();
            co_return;
        }
        // The handler is copied under the lock and called after it is released, since it may use
        // accessors that take the same non-recursive mutex. It runs on the server thread, so
        // blocking in it stalls all connections.
        TestServer::OpenHandler onOpen;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->sockets.push_back(self);
            onOpen = shared_->openHandler;
        }
        // The socket is already listed here, so a waiting test can get hold of it before the open
        // handler has run.
        shared_->notify();
        if (onOpen) {
            onOpen(*this);
        }
        beast::flat_buffer buffer;
        for (;;) {
            // Checked only between messages. If reading is switched off while a read is pending,
            // the next message is still received and recorded, and only then does the loop park
            // here. Data left unread fills the TCP buffers and in time holds the client back.
            while (!reading_ && !ended_) {
                // The timer never expires by itself; cancelling it is the wake-up signal. The
                // resulting error is ignored and the loop condition decides what happens.
                co_await readWake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ended_) {
                break;
            }
            buffer.clear();
            co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == websocket::error::closed) {
                    std::lock_guard lock(shared_->mutex);
                    clientCloseCode_ = static_cast<std::uint16_t>(ws_.reason().code);
                    clientCloseReason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
                }
                break;
            }
            ReceivedFrame frame{!ws_.got_text(), beast::buffers_to_string(buffer.data()),
                                std::chrono::steady_clock::now()};
            TestServer::MessageHandler onMessage;
            {
                std::lock_guard lock(shared_->mutex);
                // Recorded before the message handler runs, so received() called from the handler
                // already includes this frame.
                received_.push_back(frame);
                onMessage = shared_->messageHandler;
            }
            shared_->notify();
            if (onMessage) {
                onMessage(*this, frame);
            }
        }
        markClosed();
    }

    void sendText(std::string text) override { enqueue(Outgoing{Outgoing::text, std::move(text), 0}); }
    void sendBinary(std::string data) override { enqueue(Outgoing{Outgoing::binary, std::move(data), 0}); }
    void close(std::uint16_t code, std::string reason) override {
        enqueue(Outgoing{Outgoing::close, std::move(reason), code});
    }
    // Ends the TCP connection without a WebSocket close frame, so the client sees it break off.
    // ended_ is set before the timer is cancelled so that a parked read loop leaves; a pending
    // read fails instead.
    void drop() override {
        auto self = this->shared_from_this();
        asio::dispatch(shared_->executor, [self] {
            self->ended_ = true;
            self->readWake_.cancel();
            auto& transport = self->ws_.next_layer();
            error_code ignored;
            transport.socket().shutdown(tcp::socket::shutdown_both, ignored);
            transport.close();
        });
    }
    void setReading(bool reading) override {
        auto self = this->shared_from_this();
        // Runs at once when called on the server thread, for instance from a handler; from another
        // thread it is queued, and the call returns before the change has taken effect.
        asio::dispatch(shared_->executor, [self, reading] {
            self->reading_ = reading;
            self->readWake_.cancel();
        });
    }

private:
    struct Outgoing {
        enum Kind { text, binary, close } kind;
        std::string data;
        std::uint16_t code;
    };

    // Queues the item and starts a write loop unless one is running. Beast allows one message
    // write at a time, so the writing_ flag keeps a second loop from starting; items go out in
    // queue order.
    void enqueue(Outgoing item) {
        auto self = this->shared_from_this();
        asio::dispatch(shared_->executor, [self, item = std::move(item)]() mutable {
            self->outgoing_.push_back(std::move(item));
            if (!self->writing_) {
                self->writing_ = true;
                asio::co_spawn(self->shared_->executor, self->writeLoop(), asio::detached);
            }
        });
    }

    asio::awaitable<void> writeLoop() {
        // The coroutine is spawned detached, so this reference is what keeps the socket alive
        // until the queue is drained.
        auto self = this->shared_from_this();
        while (!outgoing_.empty()) {
            // Moved into the coroutine frame because the write refers to the data until it
            // completes.
            Outgoing item = std::move(outgoing_.front());
            outgoing_.pop_front();
            error_code ec;
            if (item.kind == Outgoing::close) {
                co_await ws_.async_close(
                    websocket::close_reason(static_cast<websocket::close_code>(item.code), item.data),
                    asio::redirect_error(asio::use_awaitable, ec));
            } else {
                // The message type is a setting of the stream, so it has to be set again before
                // each write.
                ws_.binary(item.kind == Outgoing::binary);
                co_await ws_.async_write(asio::buffer(item.data), asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec) {
                // After a failed write or close the remaining items are discarded, which also ends
                // the loop.
                outgoing_.clear();
            }
        }
        writing_ = false;
    }

    // Ends the session on both sides of the lock: ended_ for the server thread, open_ for tests,
    // which are then woken.
    void markClosed() {
        ended_ = true;
        {
            std::lock_guard lock(shared_->mutex);
            open_ = false;
        }
        shared_->notify();
    }

    websocket::stream<TcpOrTlsStream> ws_;
    // Expiry is set to the maximum time point, so only cancel() completes a wait on it.
    asio::steady_timer readWake_;
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
    bool reading_ = true;
    bool ended_ = false;
};

}  // namespace

struct TestServer::Impl {
    explicit Impl(Options opts)
        : options(opts),
          tls(asio::ssl::context::tls_server),
          shared(std::make_shared<detail::TestServerShared>(io.get_executor())),
          acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        if (options.tls) {
            certificates.emplace(options.certificateName);
            tls.use_certificate_chain(asio::buffer(certificates->serverCertificatePem()));
            tls.use_private_key(asio::buffer(certificates->serverKeyPem()), asio::ssl::context::pem);
        }
    }

    // Each connection gets its own coroutine, so a slow reply does not delay accepting the next
    // client. An accept error ends the loop for good.
    asio::awaitable<void> acceptLoop() {
        for (;;) {
            error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
            // As the session server does: a reply of several small writes is not held back
            // waiting for the client's delayed acknowledgement.
            socket.set_option(tcp::no_delay(true), ec);
            TcpOrTlsStream stream =
                options.tls ? TcpOrTlsStream(std::move(socket), tls) : TcpOrTlsStream(std::move(socket));
            asio::co_spawn(io, serve(std::move(stream)), asio::detached);
        }
    }

    // Handles exactly one request per connection. A failed handshake or read ends the coroutine,
    // and destroying the stream closes the connection without a reply.
    asio::awaitable<void> serve(TcpOrTlsStream stream) {
        error_code ec;
        if (stream.tls()) {
            co_await stream.async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                co_return;
            }
        }
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // Beast's default for requests is 1 MiB; a body above this limit makes the read fail.
        parser.body_limit(64 * 1024 * 1024);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            co_return;
        }
        auto request = parser.release();
        if (websocket::is_upgrade(request)) {
            std::size_t index;
            {
                std::lock_guard lock(shared->mutex);
                // Numbers follow the arrival of upgrade requests across all paths, while the
                // socket list follows completed handshakes, so the two orders can differ.
                index = nextSocketIndex++;
            }
            auto socket =
                std::make_shared<ServerSocketImpl>(shared, std::string(request.target()), index, std::move(stream));
            co_await socket->run(std::move(request));
            co_return;
        }
        RecordedRequest record{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
        for (const auto& field : request) {
            record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        HttpHandler handler;
        {
            std::lock_guard lock(shared->mutex);
            // The request is recorded before its reply is made, so a test may see it while the
            // client is still waiting.
            shared->requests.push_back(record);
            handler = shared->httpHandler;
        }
        shared->notify();
        ScriptedReply reply;
        if (handler) {
            reply = handler(record);
        } else {
            // Without a handler the answer is 404 with whatever else a default reply holds.
            reply.status = 404;
        }
        if (reply.delay.count() > 0) {
            // Waiting on a timer keeps the server thread free for other connections, unlike a
            // sleep in the handler.
            asio::steady_timer timer(io, reply.delay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        // Checked after the delay, so a reply can hold the client for a while and then close
        // without sending anything.
        if (reply.drop) {
            co_return;
        }
        // Sent byte for byte, with no status line or headers added, which makes malformed
        // responses possible. Status, headers, body and trickle are ignored.
        if (reply.raw) {
            co_await asio::async_write(stream, asio::buffer(*reply.raw), asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
        // A status outside 100 to 599 has no standard phrase: 404 gives "Not Found", 700 gives
        // "Whatever".
        response.reason(reply.status >= 100 && reply.status < 600 ? http::obsolete_reason(response.result())
                                                                  : "Whatever");
        for (const auto& [name, value] : reply.headers) {
            response.set(name, value);
        }
        // Set after the scripted headers, so these two fields override any values the reply gave
        // for them. To send a wrong length, a test has to use raw.
        response.set(http::field::connection, "close");
        response.content_length(reply.body.size());
        if (reply.trickle.count() == 0) {
            response.body() = reply.body;
            co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        // The body is left empty in the response object while Content-Length already states the
        // full size. With body "abc" and a trickle of 10 ms, the header announces 3 bytes, which
        // then follow one by one after roughly 10, 20 and 30 ms.
        http::response_serializer<http::string_body> headerOnly(response);
        co_await http::async_write_header(stream, headerOnly, asio::redirect_error(asio::use_awaitable, ec));
        for (char byte : reply.body) {
            // Catches a failure of the header write or of the previous byte, so a client that has
            // gone away ends the trickle early.
            if (ec) {
                co_return;
            }
            asio::steady_timer timer(io, reply.trickle);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await asio::async_write(stream, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // Declaration order matters for destruction: the io_context (and with it every
    // coroutine frame holding a stream) goes before the TLS context.
    Options options;
    std::optional<TestCertificates> certificates;
    asio::ssl::context tls;
    asio::io_context io;
    std::shared_ptr<detail::TestServerShared> shared;
    tcp::acceptor acceptor;
    std::size_t nextSocketIndex = 0;  // guarded by shared->mutex
    std::jthread thread;
};

// The accept loop is spawned before the thread starts, because run() returns at once when the
// io_context has no work. The acceptor is already listening, so clients can connect as soon as the
// constructor returns.
TestServer::TestServer(Options options) : impl_(std::make_unique<Impl>(options)) {
    port_ = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
    impl_->thread = std::jthread([this] {
        setCurrentThreadName("test.server");
        impl_->io.run();
    });
}

// Stops and joins the thread first, so no coroutine or handler runs while the shared state is
// taken apart.
TestServer::~TestServer() {
    impl_->io.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    // Coroutine frames (and the sockets in them) go with the io_context; break the
    // cycle socket -> shared -> socket list first.
    std::vector<std::shared_ptr<ServerSocket>> sockets;
    {
        std::lock_guard lock(impl_->shared->mutex);
        // Swapped into a local declared before the lock, so the sockets are released after the
        // mutex is unlocked but while the io_context, still owned by impl_, exists.
        sockets.swap(impl_->shared->sockets);
        impl_->shared->httpHandler = nullptr;
        impl_->shared->openHandler = nullptr;
        impl_->shared->messageHandler = nullptr;
    }
}

// The TLS form uses the name localhost and does not follow certificateName.
std::string TestServer::url() const {
    return impl_->options.tls ? "https://localhost:" + std::to_string(port_)
                              : "http://127.0.0.1:" + std::to_string(port_);
}

// Empty when the server runs without TLS.
std::string TestServer::caPem() const { return impl_->certificates ? impl_->certificates->caPem() : std::string(); }

// Affects requests whose handler has not yet been looked up; a call already in progress continues
// with its own copy.
void TestServer::onHttp(HttpHandler handler) {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->httpHandler = std::move(handler);
}

void TestServer::onOpen(OpenHandler handler) {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->openHandler = std::move(handler);
}

void TestServer::onMessage(MessageHandler handler) {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->messageHandler = std::move(handler);
}

std::vector<RecordedRequest> TestServer::requests() const {
    std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->requests;
}

std::vector<std::shared_ptr<ServerSocket>> TestServer::sockets() const {
    std::lock_guard lock(impl_->shared->mutex);
    return impl_->shared->sockets;
}

// Filters a snapshot of the list, so channel() is called without the mutex held.
std::vector<std::shared_ptr<ServerSocket>> TestServer::sockets(std::string_view channel) const {
    std::vector<std::shared_ptr<ServerSocket>> result;
    for (auto& socket : sockets()) {
        if (socket->channel() == channel) {
            result.push_back(socket);
        }
    }
    return result;
}

// Checks the condition at least once, even with a zero timeout, and calls it without the mutex so
// that it may use the accessors. Must not be called from a handler: that would block the thread
// which produces the awaited events.
bool TestServer::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::unique_lock lock(impl_->shared->mutex);
        // A notification can fall between the check and this wait, and some changes send none, so
        // the wait is capped at 20 ms and the condition checked again. The timeout can be overrun
        // by about that much.
        impl_->shared->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

// Counts from zero within the channel, closed sockets included: n = 1 waits for the second socket
// ever opened there, as after a reconnect. Returns null on timeout.
std::shared_ptr<ServerSocket> TestServer::waitForSocket(std::string_view channel, std::size_t n,
                                                        std::chrono::milliseconds timeout) const {
    std::shared_ptr<ServerSocket> found;
    waitUntil(
        [&] {
            auto list = sockets(channel);
            if (list.size() > n) {
                found = list[n];
                return true;
            }
            return false;
        },
        timeout);
    return found;
}

}  // namespace vantorel::test
