#pragma once
// ServerAddress: the session server's origin, validated. Holding one proves it
// is an https origin (or http on the loopback host) with no path other than
// "/", no credentials, query or fragment, and a port in 1-65535. The text is
// kept exactly as typed; request URLs are derived from it.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

struct SessionCredentials;

class ServerAddress {
public:
    // Throws CoreError::invalidServer() when a rule fails.
    explicit ServerAddress(std::string_view text);

    const std::string& url() const noexcept { return url_; }
    const std::string& scheme() const noexcept { return scheme_; }
    // The host as typed; an IPv6 literal keeps its brackets.
    const std::string& host() const noexcept { return host_; }
    // The host for name resolution and TLS: an IPv6 literal without brackets.
    const std::string& hostAddress() const noexcept { return hostAddress_; }
    // "host[:port]" as typed, for the HTTP Host header.
    const std::string& hostAndPort() const noexcept { return hostAndPort_; }
    // The explicit port, or the scheme's default (443 for https, 80 for http).
    std::uint16_t port() const noexcept { return port_; }
    bool isTls() const noexcept { return scheme_ == "https"; }

    // The address with `pathComponents` ("api/sessions") appended as a path.
    std::string endpoint(std::string_view pathComponents) const;
    // The helper's invite link: "<url>/assist#room=<roomId>&token=<helperToken>".
    std::string invite(const SessionCredentials& credentials) const;
    // "wss://" (or "ws://" for http) + host[:port] + "/ws/<room>/host/<channel>".
    std::string socketURL(std::string_view room, std::string_view channel) const;

    friend bool operator==(const ServerAddress& a, const ServerAddress& b) { return a.url_ == b.url_; }

private:
    std::string url_;
    std::string scheme_;
    std::string host_;
    std::string hostAddress_;
    std::string hostAndPort_;
    std::uint16_t port_ = 0;
};

}  // namespace vantorel
