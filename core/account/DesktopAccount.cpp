/*
 * Reads the account reply from the outside in, so a failure names the level it occurred at.
 */
#include "core/account/DesktopAccount.h"

#include <boost/json/parse.hpp>

#include "core/account/JsonBody.h"
#include "core/wire/JsonFields.h"

namespace vantorel {

std::optional<DesktopAccount> DesktopAccount::decode(std::string_view body) {
    const boost::json::value reply = parseJsonBody(body);
    const boost::json::object& root = json_fields::object(reply, "reply");
    const boost::json::value& user = json_fields::member(root, "user", "reply");
    // Tested before the object check: {"user":null} yields nullopt, whereas {} has already thrown
    // in member().
    if (user.is_null()) return std::nullopt;
    const boost::json::object& fields = json_fields::object(user, "reply.user");
    return DesktopAccount{json_fields::string(fields, "email", "reply.user")};
}

}  // namespace vantorel
