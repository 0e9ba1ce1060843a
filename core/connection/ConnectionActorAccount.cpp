// ConnectionActor: the account calls (device-code exchange, account lookup), sent
// over this connection's HTTP client so that they share its trust settings and stop
// with it.

#include "core/connection/ConnectionActor.h"

#include "core/account/AccountClient.h"

namespace vantorel {

namespace asio = boost::asio;

asio::awaitable<std::string> ConnectionActor::exchangeDeviceCode(std::string code, std::string verifier) {
    auto self = shared_from_this();
    AccountClient client(address_, http_);
    co_return co_await client.exchangeDeviceCode(std::move(code), std::move(verifier));
}

asio::awaitable<std::optional<DesktopAccount>> ConnectionActor::account(std::string token) {
    auto self = shared_from_this();
    AccountClient client(address_, http_);
    co_return co_await client.account(std::move(token));
}

}  // namespace vantorel
