/*
 * Runs a browser sign-in as two nested coroutines. signIn makes the verifier and passes only its
 * challenge to callback, which starts a CallbackListener, opens the page with the listener's port
 * and waits for a code. A missing port or a failed open is reported through the listener, so these
 * paths share one wait and one stop() before the error leaves callback. signIn then hands the code
 * and the verifier to the exchange.
 */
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
#include "core/models/ErrorText.h"

namespace vantorel {

namespace asio = boost::asio;

std::string BrowserLogin::makeVerifier() {
    std::array<std::uint8_t, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw LoginError::randomSourceFailed();
    return base64UrlEncode(bytes);
}

std::string BrowserLogin::challenge(std::string_view verifier) { return pkceChallenge(verifier); }

std::string BrowserLogin::signInPage(const ServerAddress& server, std::string_view challenge, std::uint16_t port) {
    boost::urls::url page(server.endpoint("account"));
    // Drops a query the endpoint may carry, so challenge and port are the only parameters.
    page.remove_query();
    page.params().append({"challenge", challenge});
    page.params().append({"port", std::to_string(port)});
    return std::string(page.buffer());
}

asio::awaitable<std::string> BrowserLogin::callback(ServerAddress server, std::string challenge,
                                                    std::chrono::nanoseconds timeoutAfter, Open open) {
    // Every co_await stands alone in its statement (GCC 12 mishandles some
    // inside larger expressions). Cancellation is read from the coroutine's
    // state directly: awaiting another awaitable after a cancellation throws.
    const auto initial = co_await asio::this_coro::cancellation_state;
    // Already cancelled on entry: leave before a socket is bound or the browser is asked.
    if (initial.cancelled() != asio::cancellation_type::none) throw Cancelled();
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // Must be owned by a shared_ptr, because the tasks that start() spawns hold it through
    // shared_from_this().
    auto listener = std::make_shared<CallbackListener>(executor);
    listener->start(timeoutAfter);

    // The listener is ready once bound: ask the browser to come back to it.
    if (const auto port = listener->port(); !port) {
        // Stored instead of thrown, because the tasks already run: firstCode() rethrows it below
        // and stop() still follows.
        listener->fail(std::make_exception_ptr(LoginError::callbackUnavailable()));
    } else {
        bool opened = false;
        try {
            opened = open(signInPage(server, challenge, *port));
        } catch (...) {
            // After a throw `opened` stays false and the next check fails the listener again. The
            // first failure counts, so the caller gets this exception, not browserUnavailable.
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
    // Read before the reset below, which forgets the cancellation.
    const auto state = co_await asio::this_coro::cancellation_state;
    const bool cancelled = state.cancelled() != asio::cancellation_type::none;
    // Clean-up waits for the listener's tasks, so it must not be cut short by
    // the cancellation that may have ended the wait.
    co_await asio::this_coro::reset_cancellation_state();
    co_await listener->stop();
    // A stored failure goes first; a code that arrived along with a cancellation is dropped by the
    // check after it.
    if (failure) std::rethrow_exception(failure);
    if (cancelled) throw Cancelled();
    co_return code;
}

asio::awaitable<std::string> BrowserLogin::signIn(ServerAddress server, Exchange exchange, Update update,
                                                  BrowserOpener& browser, std::chrono::nanoseconds timeout) {
    const std::string verifier = makeVerifier();
    std::string pageChallenge = challenge(verifier);
    // Capturing by reference works because callback uses this function only while signIn's frame
    // waits for it. The browser must outlive the whole sign-in.
    Open open = [&update, &browser](const std::string& url) {
        if (update) update(url);
        return browser.open(url);
    };
    const std::string code = co_await callback(server, std::move(pageChallenge), timeout, std::move(open));
    if (update) update(std::nullopt);
    // Catches a cancellation that came during the clean-up, after callback had reset the state, so
    // the code is not exchanged.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw Cancelled();
    std::string token = co_await exchange(code, verifier);
    co_return token;
}

}  // namespace vantorel
