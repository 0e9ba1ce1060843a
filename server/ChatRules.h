// The server's rules for an incoming chat message, from either side: the
// identifier's form and the text rules (the host's own, from core/wire), the
// kinds each side may send, and the image check. Pure functions; thread-safe.
#pragma once

#include "core/wire/MessageKind.h"

#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace vantorel::server {

struct IncomingChat {
    std::string id;
    MessageKind kind;
    std::string text;
};

struct ChatRules {
    // The message or the refusal code ("invalid_message").
    static std::variant<IncomingChat, std::string> parse(const boost::json::object& message, bool allowImages);
};

}  // namespace vantorel::server
