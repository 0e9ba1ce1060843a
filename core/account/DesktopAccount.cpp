#include "core/account/DesktopAccount.h"

#include <boost/json/parse.hpp>

#include "core/account/JsonBody.h"
#include "core/wire/HttpBodies.h"

namespace vantorel {

std::optional<DesktopAccount> DesktopAccount::decode(std::string_view body) {
    const auto reply = wire::AccountReply::fromJson(parseJsonBody(body), "reply");
    if (!reply.email) return std::nullopt;
    return DesktopAccount{*reply.email};
}

}  // namespace vantorel
