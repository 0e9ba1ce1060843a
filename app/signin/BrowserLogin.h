#pragma once
// BrowserLogin: signs the host in through the system browser. It makes a
// one-time verifier and its S256 challenge (RFC 7636) and a secret state
// (RFC 8252), waits on a loopback listener for the browser's callback with a
// one-time code and that state, and exchanges the code with the verifier for a
// device token. A callback without the state, or whose code the server does
// not accept, is answered and the sign-in goes on. It keeps no state between
// sign-ins.
//
// Run the coroutines on the main executor (single-threaded, able to run
// sockets). Cancel them through the cancellation slot bound to co_spawn's
// completion; a cancelled sign-in fails with Cancelled. Failures:
// LoginError, the listener's boost::system::system_error, and whatever the
// exchange throws. Neither the code nor the token appears in any error text.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/signin/CallbackListener.h"
#include "core/models/ServerAddress.h"

namespace vantorel {

class BrowserOpener;

class BrowserLogin {
public:
    static constexpr std::chrono::seconds defaultTimeout{180};

    // Receives the sign-in page URL when it is being opened, and none once a
    // code has arrived.
    using Update = std::function<void(const std::optional<std::string>& url)>;
    // Opens the sign-in page; true when the browser was asked successfully.
    using Open = std::function<bool(const std::string& url)>;
    // Turns the one-time code and the verifier into a device token
    // (AccountClient::exchangeDeviceCode in the app).
    using Exchange = std::function<boost::asio::awaitable<std::string>(std::string code, std::string verifier)>;
    // The e-mail address of the account a device token belongs to, shown on
    // the page the browser lands on (AccountClient::account in the app).
    using Identify = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string token)>;
    // Asks the server about a callback's code; see CallbackListener::Redeem.
    using Redemption = CallbackListener::Redemption;
    using Redeem = CallbackListener::Redeem;

    BrowserLogin() = delete;

    // The whole sign-in; returns the device token. Arguments are taken by
    // value: the coroutine outlives the caller's full expression. The code is
    // exchanged while the browser waits for its answer, which names the
    // account (`identify`; without it, or when it fails, the page names none).
    // An exchange refused with HTTP 400 keeps the sign-in waiting; any other
    // failure ends it. The browser's page is discarded at the end.
    static boost::asio::awaitable<std::string> signIn(ServerAddress server, Exchange exchange, Update update,
                                                      BrowserOpener& browser,
                                                      std::chrono::nanoseconds timeout = defaultTimeout,
                                                      Identify identify = {});

    // Listens for the callback, opens the sign-in page with `challenge`,
    // `state` and the listener's port, and returns the result of the first
    // callback with `state` that `redeem` accepts.
    static boost::asio::awaitable<std::string> callback(
        ServerAddress server, std::string challenge, std::string state, std::chrono::nanoseconds timeoutAfter,
        Open open, Redeem redeem, std::chrono::nanoseconds readDeadline = CallbackListener::defaultReadDeadline);

    // A new verifier (or state): 32 bytes from OpenSSL's secure random source
    // in base64url without padding (43 characters). Throws LoginError.
    static std::string makeVerifier();

    // The S256 challenge of `verifier`: base64url(SHA-256(verifier)), 43 characters.
    static std::string challenge(std::string_view verifier);

    // The sign-in page: the server with "account" appended and the query
    // "challenge=<challenge>&port=<port>&state=<state>".
    static std::string signInPage(const ServerAddress& server, std::string_view challenge, std::uint16_t port,
                                  std::string_view state);
};

}  // namespace vantorel
