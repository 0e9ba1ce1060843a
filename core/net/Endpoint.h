#pragma once
// The parts of an absolute http/https/ws/wss URL that a connection needs.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

struct Endpoint {
    bool tls = false;
    /// Host name or address without IPv6 brackets, for resolving, SNI and verification.
    std::string host;
    /// The value of the Host header: host as written (IPv6 in brackets), ":port" when
    /// the port is not the scheme's default.
    std::string hostHeader;
    std::uint16_t port = 0;
    /// Path and query ("/" when the URL has no path).
    std::string target;
    /// True when host is an IP address literal (no SNI is sent for those).
    bool hostIsAddress = false;

    /// Parses `url`; accepts "http"/"https" when webSocket is false, "ws"/"wss" when
    /// true. Throws NetError (Kind::badUrl) for anything else.
    static Endpoint parse(std::string_view url, bool webSocket);
};

}  // namespace vantorel
