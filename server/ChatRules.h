// The server's rules for an incoming chat message, from either side, once its
// record has decoded: the identifier's form and the text rules (the host's own,
// from core/wire), the kinds each side may send, and the image check. Pure
// functions; thread-safe.
#pragma once

#include "core/wire/Messages.h"

#include <optional>
#include <string_view>

namespace vantorel::server {

struct ChatRules {
    // None when the message is acceptable, else the refusal code ("invalid_message").
    static std::optional<std::string_view> refusal(const wire::ChatSend& message, bool allowImages);
};

}  // namespace vantorel::server
