/*
 * Parses and checks an origin once, then builds request URLs by joining strings. The constructor
 * assigns its members only after the last check has passed. The builders insert their arguments as
 * given, without escaping them.
 */
#include "core/models/ServerAddress.h"

#include "core/crypto/Ascii.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>

#include "core/models/CoreError.h"
#include "core/wire/SessionCredentials.h"

namespace vantorel {
namespace {

}  // namespace

ServerAddress::ServerAddress(std::string_view text) {
    // The parsed view borrows the characters of text, so the parts kept below are copied into
    // strings.
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) throw CoreError::invalidServer();
    const boost::urls::url_view& u = *parsed;

    if (!u.has_authority() || u.encoded_host().empty()) throw CoreError::invalidServer();
    // Lower case serves the loopback comparison only; host_ keeps the typed spelling.
    const std::string hostLower = asciiLower(u.encoded_host());
    if (hostLower.empty()) throw CoreError::invalidServer();

    if (u.has_userinfo() || u.has_query() || u.has_fragment()) throw CoreError::invalidServer();

    const auto path = u.encoded_path();
    if (!path.empty() && path != "/") throw CoreError::invalidServer();

    // Zero stands for "no port given"; the check below rejects an explicit 0, so the defaults can
    // rely on it.
    std::uint16_t port = 0;
    if (u.has_port()) {
        // port_number() is 0 for an empty port and for one that does not fit 16 bits.
        if (u.port_number() == 0) throw CoreError::invalidServer();
        port = u.port_number();
    }

    const auto scheme = u.scheme();
    if (scheme == "https") {
        if (port == 0) port = 443;
    } else if (scheme == "http") {
        if (hostLower != "localhost" && hostLower != "127.0.0.1" && hostLower != "[::1]" && hostLower != "::1")
            throw CoreError::invalidServer();
        if (port == 0) port = 80;
    } else {
        throw CoreError::invalidServer();
    }

    url_ = std::string(text);
    scheme_ = std::string(scheme);
    host_ = std::string(u.encoded_host());
    // Drops the brackets of an IPv6 literal: "[::1]" becomes "::1".
    hostAddress_ = u.host_type() == boost::urls::host_type::ipv6 ? std::string(u.encoded_host_address()) : host_;
    hostAndPort_ = std::string(u.encoded_host_and_port());
    port_ = port;
}

std::string ServerAddress::endpoint(std::string_view pathComponents) const {
    std::string out = url_;
    // An accepted address may end in "/" or not; either way one slash precedes the appended path.
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(pathComponents);
    return out;
}

std::string ServerAddress::invite(const SessionCredentials& credentials) const {
    // Browsers keep the fragment out of the HTTP request, so opening the link does not send the
    // token in the request URL.
    return endpoint("assist") + "#room=" + credentials.roomId + "&token=" + credentials.helperToken;
}

std::string ServerAddress::socketURL(std::string_view room, std::string_view channel) const {
    std::string out = isTls() ? "wss://" : "ws://";
    out += hostAndPort_;
    out += "/ws/";
    out += room;
    out += "/host/";
    out += channel;
    return out;
}

}  // namespace vantorel
