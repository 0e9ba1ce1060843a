#pragma once
// TestServer: a scriptable loopback HTTP + WebSocket server for tests, plain or TLS
// (with a CA made at test time). It runs on its own thread; handlers run on that
// thread; every other member is thread-safe. It records every HTTP request and every
// WebSocket message the client sent.
//
// Scripting: onHttp() decides each HTTP reply (any status, headers, body, a delay, a
// trickled body, a dropped connection, raw bytes); onOpen()/onMessage() see each
// WebSocket and message; a ServerSocket can send text or binary, close with any code
// and reason, drop the TCP connection, and stop reading (which also stops answering
// pings, since pongs are sent by the reader).

#include "tests/support/TestCertificates.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::test {

namespace detail {
struct TestServerShared;
}

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// First header with this name, case-insensitive.
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Wait this long before answering.
    std::chrono::milliseconds delay{0};
    /// When non-zero, the body is written one byte at a time with this pause.
    std::chrono::milliseconds trickle{0};
    /// Close the connection instead of answering.
    bool drop = false;
    /// When set, these bytes are written instead of an HTTP reply, then the connection closes.
    std::optional<std::string> raw;
};

struct ReceivedFrame {
    bool binary = false;
    std::string data;
    std::chrono::steady_clock::time_point arrival;
};

/// One accepted WebSocket. Thread-safe; actions run on the server thread in call order.
class ServerSocket {
public:
    virtual ~ServerSocket() = default;

    /// The request target, e.g. "/ws/ROOM/host/control".
    const std::string& path() const { return path_; }
    /// The last path segment ("control", "video", "audio" for session sockets).
    std::string channel() const;
    /// Order of acceptance over the whole server, from 0.
    std::size_t index() const { return index_; }

    virtual void sendText(std::string text) = 0;
    virtual void sendBinary(std::string data) = 0;
    /// Sends a close frame with this code and reason (after queued messages).
    virtual void close(std::uint16_t code, std::string reason = {}) = 0;
    /// Drops the TCP connection without a close frame.
    virtual void drop() = 0;
    /// Stops or resumes reading. Takes effect before the next read: at once when called
    /// from a handler of this socket, otherwise after the message currently awaited.
    virtual void setReading(bool reading) = 0;

    std::vector<ReceivedFrame> received() const;
    std::size_t receivedCount() const;
    /// Received text messages only.
    std::vector<std::string> texts() const;
    /// True until the connection ended (close, drop, failure).
    bool isOpen() const;
    /// The close code of the client's close frame, once received.
    std::optional<std::uint16_t> clientCloseCode() const;
    std::optional<std::string> clientCloseReason() const;
    std::size_t pingsReceived() const;

protected:
    ServerSocket(std::shared_ptr<detail::TestServerShared> shared, std::string path, std::size_t index);

    std::shared_ptr<detail::TestServerShared> shared_;
    std::string path_;
    std::size_t index_;
    // Guarded by shared_->mutex.
    std::vector<ReceivedFrame> received_;
    bool open_ = true;
    std::optional<std::uint16_t> clientCloseCode_;
    std::optional<std::string> clientCloseReason_;
    std::size_t pings_ = 0;
};

class TestServer {
public:
    struct Options {
        bool tls = false;
        /// DNS name in the server certificate (besides 127.0.0.1 and ::1).
        std::string certificateName = "localhost";
    };
    using HttpHandler = std::function<ScriptedReply(const RecordedRequest&)>;
    using OpenHandler = std::function<void(ServerSocket&)>;
    using MessageHandler = std::function<void(ServerSocket&, const ReceivedFrame&)>;

    /// Listens on 127.0.0.1 on a port chosen by the system and starts its thread.
    explicit TestServer(Options options);
    TestServer() : TestServer(Options{}) {}
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// "http://127.0.0.1:port", or "https://localhost:port" with TLS.
    std::string url() const;
    /// The test CA's certificate (PEM); empty without TLS.
    std::string caPem() const;

    void onHttp(HttpHandler handler);
    void onOpen(OpenHandler handler);
    void onMessage(MessageHandler handler);

    std::vector<RecordedRequest> requests() const;
    /// Every WebSocket accepted so far, in order.
    std::vector<std::shared_ptr<ServerSocket>> sockets() const;
    /// The accepted WebSockets whose last path segment is `channel`, in order.
    std::vector<std::shared_ptr<ServerSocket>> sockets(std::string_view channel) const;

    /// Waits until `condition` (evaluated without the server's lock) holds, re-testing
    /// whenever the server records something and at least every 20 ms. False on timeout.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Waits for the n-th (from 0) socket of a channel.
    std::shared_ptr<ServerSocket> waitForSocket(std::string_view channel, std::size_t n = 0,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace vantorel::test
