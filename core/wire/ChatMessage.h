#pragma once
// ChatMessage: one chat message as the server relays it. Every member is required.
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>

#include "core/wire/MessageKind.h"

namespace vantorel {

struct ChatMessage {
    std::string id;
    MessageKind kind = MessageKind::text;
    std::string text;    // for an image, its encoded picture data
    std::string sender;  // "host" or "helper"
    std::int64_t seq = 0;
    double sentAt = 0;  // milliseconds since 1970, server clock

    // Throws DecodingError; `path` prefixes the member names in its text.
    static ChatMessage fromJson(const boost::json::value& v, std::string_view path = "message");
    boost::json::value toJson() const;

    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

}  // namespace vantorel
