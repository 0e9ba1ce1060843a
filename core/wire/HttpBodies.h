#pragma once
// The JSON bodies of the session server's account calls and of its HTTP errors, as
// records: the host encodes what it sends and decodes what it reads with them, the
// server the other way round. Strict: every member named here is required and of its
// type; other members are ignored. Pure values; thread-safe.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::wire {

/// POST "api/account/device/token": the one-time sign-in code and its PKCE verifier.
/// Their forms (43 base64url characters, RFC 7636) are the server's to check.
struct DeviceCodeExchange {
    std::string code;
    std::string verifier;

    static DeviceCodeExchange fromJson(const boost::json::value& v, std::string_view path = "request");
    boost::json::object toJson() const;
    friend bool operator==(const DeviceCodeExchange&, const DeviceCodeExchange&) = default;
};

/// Its answer: the device token.
struct DeviceTokenReply {
    std::string token;

    static DeviceTokenReply fromJson(const boost::json::value& v, std::string_view path = "reply");
    boost::json::object toJson() const;
    friend bool operator==(const DeviceTokenReply&, const DeviceTokenReply&) = default;
};

/// GET "api/account/me": `user` is null (no account) or an object with the text `email`.
struct AccountReply {
    std::optional<std::string> email;

    static AccountReply fromJson(const boost::json::value& v, std::string_view path = "reply");
    boost::json::object toJson() const;
    friend bool operator==(const AccountReply&, const AccountReply&) = default;
};

/// Every JSON error answer of the HTTP API: `{"error": code}`.
struct HttpErrorBody {
    std::string error;

    static HttpErrorBody fromJson(const boost::json::value& v, std::string_view path = "reply");
    boost::json::object toJson() const;
    friend bool operator==(const HttpErrorBody&, const HttpErrorBody&) = default;
};

}  // namespace vantorel::wire
