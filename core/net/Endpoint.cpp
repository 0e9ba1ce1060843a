/*
 * Splits a URL into what a connection needs, namely peer, TLS flag, Host header and request
 * target, and gives either a complete Endpoint or one badUrl error.
 */
#include "core/net/Endpoint.h"

#include "core/net/NetError.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace vantorel {

Endpoint Endpoint::parse(std::string_view text, bool webSocket) {
    auto fail = [&]() { return NetError(NetError::Kind::badUrl, "Invalid URL: " + std::string(text)); };
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) {
        throw fail();
    }
    const boost::urls::url_view& url = *parsed;
    const std::string scheme(url.scheme());
    Endpoint endpoint;
    std::uint16_t defaultPort = 0;
    if (scheme == (webSocket ? "ws" : "http")) {
        defaultPort = 80;
    } else if (scheme == (webSocket ? "wss" : "https")) {
        defaultPort = 443;
        endpoint.tls = true;
    } else {
        throw fail();
    }
    if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo()) {
        throw fail();
    }
    endpoint.port = defaultPort;
    if (url.has_port()) {
        // port_number() gives 0 for ":0" and also for a number beyond 16 bits such as ":70000", so
        // one test rejects both.
        if (url.port().empty() || url.port_number() == 0) {
            throw fail();
        }
        endpoint.port = url.port_number();
    }
    endpoint.hostHeader = std::string(url.encoded_host_and_port());
    std::string host(url.encoded_host_address());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    endpoint.host = host;
    boost::system::error_code ec;
    // Used only as a test: it parses literals such as "::1" and does no name lookup, so an error
    // means a host name.
    boost::asio::ip::make_address(host, ec);
    endpoint.hostIsAddress = !ec;
    endpoint.target = std::string(url.encoded_path());
    // HTTP needs a non-empty target, so a URL with no path and the query "x=1" gives "/?x=1".
    if (endpoint.target.empty()) {
        endpoint.target = "/";
    }
    if (url.has_query()) {
        endpoint.target += "?" + std::string(url.encoded_query());
    }
    return endpoint;
}

}  // namespace vantorel
