#include "server/ServerConfig.h"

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
    if (!instanceId.empty() && !isInstanceId(instanceId)) {
        throw std::invalid_argument("instance identifier must be 1 to 16 letters and digits: " + instanceId);
    }
    if (databaseConnections < 1 || databaseConnections > 64) {
        throw std::invalid_argument("database connections must be 1 to 64");
    }
    if (webRoot.empty()) throw std::invalid_argument("web root folder is required");
}

}  // namespace vantorel::server
