#pragma once
// DesktopAccount: the signed-in account as the server reports it (the user's
// e-mail address), and the strict decoding of the account reply.
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct DesktopAccount {
    std::string email;

    // Decodes the reply of "api/account/me": an object whose required `user`
    // member is null (none: no account for this token) or an object with the
    // required text member `email`. Other members are ignored. Throws
    // DecodingError for invalid JSON, a missing member or a wrong type.
    static std::optional<DesktopAccount> decode(std::string_view body);

    friend bool operator==(const DesktopAccount&, const DesktopAccount&) = default;
};

}  // namespace vantorel
