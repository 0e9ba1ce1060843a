#pragma once
// Transport failures of the network client (core/net): connection, TLS, timeouts,
// a socket that failed or was cancelled. Their what() is the text a user may see.
// Cancellation caused by the caller's own task is NOT a NetError: it surfaces as
// boost::system::system_error carrying asio::error::operation_aborted.

#include <boost/system/error_code.hpp>

#include <stdexcept>
#include <string>

namespace vantorel {

class NetError : public std::runtime_error {
public:
    enum class Kind {
        transport,    ///< connect, TLS, read or write failed
        timedOut,     ///< a client limit (idle, whole transfer, per request) expired
        closed,       ///< the peer closed the WebSocket (see WebSocket::closeCode)
        cancelled,    ///< the socket was cancelled by its owner (WebSocket::cancel)
        invalidated,  ///< the client was shut down (NetClient::invalidateAndCancel)
        badUrl,       ///< the URL is not an absolute http/https/ws/wss URL
        tooLarge,     ///< a reply or message exceeded its size limit
    };

    NetError(Kind kind, std::string description, boost::system::error_code code = {});

    Kind kind() const noexcept { return kind_; }
    const boost::system::error_code& code() const noexcept { return code_; }

    /// Builds the error for a failed Asio/Beast/OpenSSL operation, with `what` naming
    /// the step ("connect", "TLS handshake", ...).
    static NetError fromCode(const boost::system::error_code& code, std::string_view what);
    static NetError timedOut();
    static NetError cancelled();
    static NetError invalidated();

private:
    Kind kind_;
    boost::system::error_code code_;
};

}  // namespace vantorel
