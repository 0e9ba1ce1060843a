#include "app/signin/BrowserLogin.h"

#include <openssl/rand.h>

#include <array>
#include <boost/asio/this_coro.hpp>
#include <boost/url/url.hpp>
#include <memory>

#include "app/signin/BrowserOpener.h"
#include "app/signin/CallbackListener.h"
#include "app/signin/LoginError.h"
#include "core/crypto/Base64.h"
#include "core/crypto/Sha256.h"
#include "core/models/CoreError.h"
#include "core/models/ErrorText.h"

namespace vantorel {

namespace asio = boost::asio;

std::string BrowserLogin::makeVerifier() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw LoginError::randomSourceFailed();
    return base64UrlEncode(bytes);
}

std::string BrowserLogin::challenge(std::string_view verifier) { return pkceChallenge(verifier); }

std::string BrowserLogin::signInPage(const ServerAddress& server, std::string_view challenge, std::uint16_t port,
                                     std::string_view state) {
    boost::urls::url page(server.endpoint("account"));
    page.remove_query();
    page.params().append({"challenge", challenge});
    page.params().append({"port", std::to_string(port)});
    page.params().append({"state", state});
    return std::string(page.buffer());
}

asio::awaitable<std::string> BrowserLogin::callback(ServerAddress server, std::string challenge, std::string state,
                                                    std::chrono::nanoseconds timeoutAfter, Open open, Redeem redeem,
                                                    std::chrono::nanoseconds readDeadline) {
    // Every co_await stands alone in its statement (GCC 12 mishandles some
    // inside larger expressions). Cancellation is read from the coroutine's
    // state directly: awaiting another awaitable after a cancellation throws.
    const auto initial = co_await asio::this_coro::cancellation_state;
    if (initial.cancelled() != asio::cancellation_type::none) throw Cancelled();
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto listener = std::make_shared<CallbackListener>(executor, state, std::move(redeem), readDeadline);
    listener->start(timeoutAfter);

    // The listener is ready once bound: ask the browser to come back to it.
    if (const auto port = listener->port(); !port) {
        listener->fail(std::make_exception_ptr(LoginError::callbackUnavailable()));
    } else {
        bool opened = false;
        try {
            opened = open(signInPage(server, challenge, *port, state));
        } catch (...) {
            listener->fail(std::current_exception());
        }
        if (!opened) listener->fail(std::make_exception_ptr(LoginError::browserUnavailable()));
    }

    std::string code;
    std::exception_ptr failure;
    try {
        code = co_await listener->firstCode();
    } catch (...) {
        failure = std::current_exception();
    }
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    const bool cancelled = cancellation.cancelled() != asio::cancellation_type::none;
    // Clean-up waits for the listener's tasks, so it must not be cut short by
    // the cancellation that may have ended the wait.
    co_await asio::this_coro::reset_cancellation_state();
    co_await listener->stop();
    if (failure) std::rethrow_exception(failure);
    if (cancelled) throw Cancelled();
    co_return code;
}

namespace {

// What the server says about one code: the token and its account, or none when
// it refuses the code (HTTP 400: unknown, used, expired, or not this verifier's).
// Arguments by value: the frame outlives the listener's call.
asio::awaitable<BrowserLogin::Redemption> redeemCode(BrowserLogin::Exchange exchange, BrowserLogin::Identify identify,
                                                     std::string code, std::string verifier) {
    std::string token;
    bool refused = false;
    try {
        token = co_await exchange(std::move(code), std::move(verifier));
    } catch (const CoreError& error) {
        if (!(error == CoreError::http(400))) throw;
        refused = true;
    }
    if (refused) co_return BrowserLogin::Redemption{};
    std::string account;
    if (identify) {
        // Only shown to the browser: the sign-in stands without it.
        std::optional<std::string> email;
        bool failed = false;
        try {
            email = co_await identify(token);
        } catch (...) {
            failed = true;
        }
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (failed && cancellation.cancelled() != asio::cancellation_type::none) throw Cancelled();
        if (email) account = *email;
    }
    co_return BrowserLogin::Redemption{std::move(token), std::move(account)};
}

}  // namespace

asio::awaitable<std::string> BrowserLogin::signIn(ServerAddress server, Exchange exchange, Update update,
                                                  BrowserOpener& browser, std::chrono::nanoseconds timeout,
                                                  Identify identify) {
    const std::string verifier = makeVerifier();
    std::string pageChallenge = challenge(verifier);
    std::string state = makeVerifier();
    Open open = [&update, &browser](const std::string& url) {
        if (update) update(url);
        return browser.open(url);
    };
    Redeem redeem = [exchange, identify, verifier](std::string code) {
        return redeemCode(exchange, identify, std::move(code), verifier);
    };
    std::string token;
    std::exception_ptr failure;
    try {
        token = co_await callback(server, std::move(pageChallenge), std::move(state), timeout, std::move(open),
                                  std::move(redeem));
    } catch (...) {
        failure = std::current_exception();
    }
    browser.discard();
    if (failure) std::rethrow_exception(failure);
    if (update) update(std::nullopt);
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) throw Cancelled();
    co_return token;
}

}  // namespace vantorel
