/*
 * Reduces Asio, TLS and Beast error codes to a few kinds with readable text while keeping the
 * code, and builds the errors the client raises itself.
 */
#include "core/net/NetError.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace vantorel {

NetError::NetError(Kind kind, std::string description, boost::system::error_code code)
    : std::runtime_error(std::move(description)), kind_(kind), code_(code) {}

NetError NetError::fromCode(const boost::system::error_code& code, std::string_view what) {
    namespace beast = boost::beast;
    if (code == beast::error::timeout) {
        return NetError(Kind::timedOut, "The request timed out.", code);
    }
    if (code == beast::websocket::error::closed) {
        return NetError(Kind::closed, "The server closed the connection.", code);
    }
    if (code == beast::websocket::error::message_too_big || code == beast::http::error::body_limit ||
        code == beast::http::error::header_limit || code == beast::http::error::buffer_overflow) {
        return NetError(Kind::tooLarge, "The server sent a message that is too large.", code);
    }
    // These all mean that the peer or the network ended the connection; stream_truncated is a TLS
    // connection dropped without its closing alert.
    if (code == boost::asio::error::eof || code == boost::asio::error::connection_reset ||
        code == beast::http::error::end_of_stream || code == boost::asio::ssl::error::stream_truncated ||
        code == boost::asio::error::broken_pipe) {
        return NetError(Kind::transport, "The network connection was lost.", code);
    }
    // Remaining codes keep the step and the system's own text, as in "Network failure (connect):
    // Connection refused."
    std::string text = "Network failure (" + std::string(what) + "): " + code.message() + ".";
    return NetError(Kind::transport, std::move(text), code);
}

// Carries the same kind, text and code as a Beast timeout in fromCode(), so both timeouts look
// alike to callers.
NetError NetError::timedOut() {
    return NetError(Kind::timedOut, "The request timed out.", boost::beast::error::timeout);
}

NetError NetError::cancelled() {
    return NetError(Kind::cancelled, "The network connection was cancelled.", boost::asio::error::operation_aborted);
}

// Shares operation_aborted with cancelled(), so only the kind and the text tell them apart.
NetError NetError::invalidated() {
    return NetError(Kind::invalidated, "The network client was shut down.", boost::asio::error::operation_aborted);
}

}  // namespace vantorel
