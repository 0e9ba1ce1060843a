// The server's rules for an incoming chat message, from either side: the
// identifier's form, the kinds each side may send, the text limits (the same
// as the host's own: not blank, at most 16,384 UTF-8 bytes) and the image
// check. Pure functions; thread-safe.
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
    static constexpr std::size_t maxTextBytes = 16'384;
    static constexpr std::size_t maxIdLength = 128;

    // The message or the refusal code ("invalid_message").
    static std::variant<IncomingChat, std::string> parse(const boost::json::object& message, bool allowImages);

    // True when the UTF-8 text has nothing but Unicode white space and line breaks.
    static bool isBlank(std::string_view utf8);
    // 1 to 128 characters of [A-Za-z0-9_-] (UUIDs in any case fit).
    static bool isValidId(std::string_view id);
};

}  // namespace vantorel::server
