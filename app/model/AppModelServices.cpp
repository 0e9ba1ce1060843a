/*
 * Completes a partly filled set of application services, so that a caller may supply some and get
 * working defaults for the rest. Token storage defaults to files, the browser to an XDG opener on
 * the main executor, and sign-in and account lookup to coroutines that each open a connection of
 * their own on the network executor. A service already set is kept, and a capture controller has
 * to be supplied.
 */
#include "app/model/AppModelServices.h"

#include "app/signin/BrowserLogin.h"
#include "app/signin/DeviceTokenFiles.h"
#include "app/signin/XdgBrowserOpener.h"
#include "core/connection/HostConnection.h"
#include "core/models/ServerAddress.h"

#include <stdexcept>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// Free coroutines taking everything by value: they outlive the std::function calls that start
// them. The connection lives in the coroutine's frame for the whole call.
asio::awaitable<std::string> browserSignIn(asio::any_io_executor network, ConnectionOptions options,
                                           std::shared_ptr<BrowserOpener> opener, std::string server,
                                           AppModelServices::UrlUpdate update) {
    // The server text is copied here and again for the connection, so it must not be moved in
    // either place before both have it.
    ServerAddress address(server);
    auto host = std::make_shared<HostConnection>(std::move(network), server, std::move(options));
    BrowserLogin::Exchange exchange = [host](std::string code, std::string verifier) {
        return host->exchangeDeviceCode(std::move(code), std::move(verifier));
    };
    // This lambda is itself a coroutine and reaches host through its closure, so the function
    // object has to outlive every awaitable it returns.
    BrowserLogin::Identify identify = [host](std::string token) -> asio::awaitable<std::optional<std::string>> {
        const std::optional<DesktopAccount> account = co_await host->account(std::move(token));
        if (!account) co_return std::nullopt;
        co_return account->email;
    };
    // The opener is passed dereferenced; the shared pointer in this frame keeps it alive until
    // sign-in finishes.
    std::string token = co_await BrowserLogin::signIn(std::move(address), std::move(exchange), std::move(update),
                                                      *opener, BrowserLogin::defaultTimeout, std::move(identify));
    co_return token;
}

asio::awaitable<std::optional<DesktopAccount>> accountLookup(asio::any_io_executor network, ConnectionOptions options,
                                                             std::string server, std::string token) {
    // Awaiting here, instead of returning the inner awaitable, keeps the sole owner of the
    // connection alive until the answer is in.
    auto host = std::make_unique<HostConnection>(std::move(network), server, std::move(options));
    co_return co_await host->account(std::move(token));
}

}  // namespace

AppModelServices AppModelServices::withDefaults(const asio::any_io_executor& mainExecutor,
                                                const asio::any_io_executor& networkExecutor) const {
    AppModelServices services = *this;
    if (!services.readToken) {
        services.readToken = [](const std::string& server) { return DeviceTokenFiles::standard().read(server); };
    }
    if (!services.writeToken) {
        services.writeToken = [](const std::string& server, const std::optional<std::string>& token) {
            DeviceTokenFiles::standard().write(server, token);
        };
    }
    // Must come before the login default, which copies this pointer; the other way round it would
    // capture null.
    if (!services.browser) {
        services.browser = std::make_shared<XdgBrowserOpener>(mainExecutor);
    }
    if (!services.login) {
        // The captures are copied again on each call, so one login function can serve repeated
        // sign-ins.
        services.login = [network = networkExecutor, options = services.connection, browser = services.browser](
                             std::string server, UrlUpdate update) {
            return browserSignIn(network, options, browser, std::move(server), std::move(update));
        };
    }
    if (!services.lookup) {
        services.lookup = [network = networkExecutor, options = services.connection](std::string server,
                                                                                     std::string token) {
            return accountLookup(network, options, std::move(server), std::move(token));
        };
    }
    if (!services.capture) {
        // The composition root (HostRuntime) builds the real one; a model without it is a
        // programming error, not a runtime condition.
        throw std::invalid_argument("AppModel needs a capture controller");
    }
    return services;
}

}  // namespace vantorel
