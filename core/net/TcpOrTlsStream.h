#pragma once
// TcpOrTlsStream: one TCP connection that speaks TLS or not, chosen when it is made.
// It is the one transport type under every Beast HTTP and WebSocket stream of the
// client, the session server and the test servers, so each Beast operation is
// compiled for one stream type instead of two, and the TCP and TLS operations
// themselves once, in TcpOrTlsStream.cpp: the operations below hand their buffers
// and a type-erased completion handler (which keeps the caller's executor,
// allocator and cancellation slot) to non-template functions there.
// Timeouts are Beast's tcp_stream timeouts (expires_after applies to the
// operations that follow, the TLS ones included).
// Thread affinity: as a Beast stream; one read and one write may be pending at once.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace vantorel {

class TcpOrTlsStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

    /// Plain TCP, not connected yet.
    explicit TcpOrTlsStream(executor_type executor);
    /// TLS with this context (which must outlive the stream), not connected yet.
    TcpOrTlsStream(executor_type executor, boost::asio::ssl::context& tls);
    /// An accepted connection, plain.
    explicit TcpOrTlsStream(boost::asio::ip::tcp::socket socket);
    /// An accepted connection that speaks TLS once async_handshake(server) completed.
    TcpOrTlsStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);
    TcpOrTlsStream(TcpOrTlsStream&&) noexcept;
    TcpOrTlsStream& operator=(TcpOrTlsStream&&) noexcept;
    ~TcpOrTlsStream();

    bool tls() const noexcept { return tls_; }
    executor_type get_executor() const noexcept { return executor_; }
    boost::asio::ip::tcp::socket& socket();

    void expires_after(std::chrono::steady_clock::duration after);
    void expires_never();
    /// Closes the socket; pending operations complete with operation_aborted.
    void close();

    /// TLS client only: checks the server's certificate for `host` and, unless the
    /// host is an address, names it in the handshake (SNI).
    void verifyServer(const std::string& host, bool hostIsAddress);

    template <class Token>
    auto async_connect(const boost::asio::ip::tcp::resolver::results_type& endpoints, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler, const boost::asio::ip::tcp::resolver::results_type& to) {
                startConnect(to, Handler(std::move(handler)));
            },
            token, endpoints);
    }
    /// TLS only.
    template <class Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler, boost::asio::ssl::stream_base::handshake_type t) {
                startHandshake(t, Handler(std::move(handler)));
            },
            token, type);
    }
    /// TLS only: sends close_notify and waits for the peer's.
    template <class Token>
    auto async_shutdown(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) { startShutdown(Handler(std::move(handler))); }, token);
    }

    template <class MutableBufferSequence, class Token>
    auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers<boost::asio::mutable_buffer>& list) {
                startRead(list, IoHandler(std::move(handler)));
            },
            token, gather<boost::asio::mutable_buffer>(buffers));
    }
    template <class ConstBufferSequence, class Token>
    auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers<boost::asio::const_buffer>& list) {
                startWrite(list, IoHandler(std::move(handler)));
            },
            token, gather<boost::asio::const_buffer>(buffers));
    }

    // Beast's customisation points: how a WebSocket closes the transport.
    friend void beast_close_socket(TcpOrTlsStream& stream) { stream.close(); }
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, TcpOrTlsStream& stream, TeardownHandler&& handler) {
        stream.startTeardown(role, Handler(std::forward<TeardownHandler>(handler)));
    }

private:
    /// A buffer sequence as at most `capacity` buffers: a read or write may transfer
    /// less than asked for, so the buffers past them wait for the next call (the
    /// socket itself takes at most that many at once).
    template <class Buffer>
    struct Buffers {
        static constexpr std::size_t capacity = 64;
        std::array<Buffer, capacity> items;
        std::size_t count = 0;
    };
    template <class Buffer, class Sequence>
    static Buffers<Buffer> gather(const Sequence& sequence) {
        Buffers<Buffer> list;
        for (auto it = boost::asio::buffer_sequence_begin(sequence);
             it != boost::asio::buffer_sequence_end(sequence) && list.count < list.capacity; ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0) {
                list.items[list.count++] = buffer;
            }
        }
        return list;
    }

    void startConnect(const boost::asio::ip::tcp::resolver::results_type& endpoints, Handler handler);
    void startHandshake(boost::asio::ssl::stream_base::handshake_type type, Handler handler);
    void startShutdown(Handler handler);
    void startRead(const Buffers<boost::asio::mutable_buffer>& list, IoHandler handler);
    void startWrite(const Buffers<boost::asio::const_buffer>& list, IoHandler handler);
    void startTeardown(boost::beast::role_type role, Handler handler);

    struct State;
    executor_type executor_;
    bool tls_ = false;
    std::unique_ptr<State> state_;
};

}  // namespace vantorel
