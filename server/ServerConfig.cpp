/*
 * Decides whether a configuration may be used, and splits an ADDRESS:PORT text into its parts.
 * validate() parses the listen address first, derives from it whether the listener is loopback,
 * and lets the TLS, development and origin rules depend on that answer; it throws at the first
 * broken rule and changes nothing. Addresses are parsed as literals, without a name lookup.
 */
#include "server/ServerConfig.h"

#include <charconv>

#include <boost/asio/ip/address.hpp>

#include <stdexcept>

namespace vantorel::server {

bool isLoopbackAddress(const std::string& address) {
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(address, ec);
    return !ec && parsed.is_loopback();
}

bool isInstanceId(std::string_view id) {
    if (id.empty() || id.size() > 16) return false;
    for (const char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

namespace {

// "http://127.0.0.1:8080", "http://localhost", "http://[::1]:8080" and the like.
bool isLoopbackOrigin(std::string_view origin) {
    const auto scheme = origin.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view host = origin.substr(scheme + 3);
    // Brackets are handled first because an IPv6 host holds colons itself: "[::1]:8080" closes at
    // index 4 and gives "::1", while "localhost:8080" is cut at its first colon.
    if (host.starts_with("[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        host = host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "localhost" || isLoopbackAddress(std::string(host));
}

}  // namespace

void ServerConfig::validate() const {
    boost::system::error_code ec;
    boost::asio::ip::make_address(listenAddress, ec);
    if (ec) throw std::invalid_argument("listen address must be an IP address: " + listenAddress);
    if (tlsCertificate.has_value() != tlsKey.has_value()) {
        throw std::invalid_argument("TLS needs both a certificate and a key");
    }
    const bool loopback = isLoopbackAddress(listenAddress);
    if (!isTls() && !loopback) {
        throw std::invalid_argument("plain HTTP is allowed only on a loopback address; give a certificate and key");
    }
    if (development && !loopback) {
        throw std::invalid_argument("development mode is allowed only on a loopback address");
    }
    if (development && origin && !isLoopbackOrigin(*origin)) {
        throw std::invalid_argument(
            "development mode signs in anyone without a password: it cannot serve the public "
            "origin " +
            *origin + " (leave out --origin or --development)");
    }
    if (!loopback && !origin) {
        throw std::invalid_argument("a public origin (https://host[:port]) is required off loopback");
    }
    if (origin && !(origin->starts_with(isTls() ? "https://" : "http://"))) {
        throw std::invalid_argument("origin scheme must match the listener (https with TLS)");
    }
    if (trustedProxy) {
        boost::asio::ip::make_address(*trustedProxy, ec);
        if (ec) throw std::invalid_argument("trusted proxy must be an IP address: " + *trustedProxy);
    }
    // Empty is the valid single-instance setting, but isInstanceId() refuses it, so it is let
    // through beforehand.
    if (!instanceId.empty() && !isInstanceId(instanceId)) {
        throw std::invalid_argument("instance identifier must be 1 to 16 letters and digits: " + instanceId);
    }
    if (databaseConnections < 1 || databaseConnections > 64) {
        throw std::invalid_argument("database connections must be 1 to 64");
    }
    if (webRoot.empty()) throw std::invalid_argument("web root folder is required");
    if (metricsAddress) {
        const auto metrics = boost::asio::ip::make_address(*metricsAddress, ec);
        if (ec) throw std::invalid_argument("metrics address must be an IP address: " + *metricsAddress);
        const auto listen = boost::asio::ip::make_address(listenAddress);
        const bool sameAddress = metrics == listen || metrics.is_unspecified() || listen.is_unspecified();
        if (sameAddress && metricsPort == port && port != 0) {
            throw std::invalid_argument("the metrics listener cannot share the public address and port");
        }
    }
}

std::pair<std::string, std::uint16_t> parseListenAddress(std::string_view text) {
    // The last colon splits, since IPv6 addresses hold colons: "[::1]:9464" gives "[::1]" and
    // "9464". A bare "::1" falls into ":" and "1", and the address check below refuses it.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        throw std::invalid_argument("give ADDRESS:PORT, not " + std::string(text));
    }
    std::string address(text.substr(0, colon));
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    const auto portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first non-digit, so the whole text must have been consumed: "80x"
    // fails on that, and 65536 fits the unsigned but not a port. 0 passes.
    if (ec != std::errc() || ptr != portText.data() + portText.size() || port > 65535) {
        throw std::invalid_argument("not a port: " + std::string(portText));
    }
    boost::system::error_code bad;
    boost::asio::ip::make_address(address, bad);
    if (bad) throw std::invalid_argument("not an IP address: " + address);
    return {address, static_cast<std::uint16_t>(port)};
}

}  // namespace vantorel::server
