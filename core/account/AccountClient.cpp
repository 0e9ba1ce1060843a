#include "core/account/AccountClient.h"

#include <boost/json/serialize.hpp>
#include <chrono>

#include "core/account/JsonBody.h"
#include "core/models/CoreError.h"
#include "core/net/NetClient.h"
#include "core/wire/HttpBodies.h"

namespace vantorel {

namespace {
constexpr std::chrono::milliseconds requestTimeout{60'000};
}

AccountClient::AccountClient(ServerAddress address, NetClient& http) : address_(std::move(address)), http_(http) {}

bool AccountClient::isValidDeviceToken(std::string_view token) noexcept {
    if (token.empty()) return false;
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

boost::asio::awaitable<std::string> AccountClient::exchangeDeviceCode(std::string code, std::string verifier) {
    HttpRequest request;
    request.method = "POST";
    request.url = address_.endpoint("api/account/device/token");
    request.timeout = requestTimeout;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = boost::json::serialize(wire::DeviceCodeExchange{code, verifier}.toJson());

    const HttpResponse reply = co_await http_.request(std::move(request));
    if (reply.status <= 0) throw CoreError::http(0);
    if (reply.status < 200 || reply.status > 299) throw CoreError::http(reply.status);

    const boost::json::value body = parseJsonBody(reply.body);
    std::string token = wire::DeviceTokenReply::fromJson(body, "reply").token;
    if (!isValidDeviceToken(token)) throw CoreError::invalidCredentials();
    co_return token;
}

boost::asio::awaitable<std::optional<DesktopAccount>> AccountClient::account(std::string token) {
    // A token outside the accepted form (a stored file may end in a newline)
    // is never put into a header, where a line break would start another
    // field; the server could not accept it either.
    if (!isValidDeviceToken(token)) co_return std::nullopt;

    HttpRequest request;
    request.url = address_.endpoint("api/account/me");
    request.timeout = requestTimeout;
    request.headers = {{"Authorization", "Bearer " + token}};

    const HttpResponse reply = co_await http_.request(std::move(request));
    if (reply.status <= 0) throw CoreError::http(0);
    // Must precede the general status check, which would turn a refused token into an exception.
    if (reply.status == 401) co_return std::nullopt;
    if (reply.status != 200) throw CoreError::http(reply.status);
    co_return DesktopAccount::decode(reply.body);
}

}  // namespace vantorel
