#pragma once
// AccountClient: the two account calls of the session server that are not
// part of a session: exchanging the browser sign-in's one-time code for a
// device token, and asking which account a device token belongs to.
//
// It sends over the connection's NetClient, which it borrows: the client must
// outlive every call. Calls may be awaited from any executor (the work runs on
// the client's). Failures: NetError (transport, passed on unchanged),
// CoreError::http, CoreError::invalidCredentials, DecodingError; the caller's
// cancellation surfaces as operation_aborted. No error text carries a token.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/account/DesktopAccount.h"
#include "core/models/ServerAddress.h"

namespace vantorel {

class NetClient;

class AccountClient {
public:
    AccountClient(ServerAddress address, NetClient& http);

    // POST "api/account/device/token" with {code, verifier}; returns the device
    // token. Any 2xx status is accepted; the token must be 1 or more bytes in
    // 0x21-0x7E.
    boost::asio::awaitable<std::string> exchangeDeviceCode(std::string code, std::string verifier);

    // GET "api/account/me" with the token as bearer. None when the server
    // answers 401 (it does not accept the token), or at once, without a
    // request, for a token outside the accepted form; 200 decodes the account;
    // any other status fails.
    boost::asio::awaitable<std::optional<DesktopAccount>> account(std::string token);

    // True for a device token the client accepts: at least one byte, every
    // byte printable ASCII without space (0x21-0x7E).
    static bool isValidDeviceToken(std::string_view token) noexcept;

private:
    ServerAddress address_;
    NetClient& http_;
};

}  // namespace vantorel
