#pragma once
// The kind of a chat message, with its wire name.
#include <optional>
#include <string_view>

namespace vantorel {

enum class MessageKind { text, code, image };

constexpr std::string_view rawValue(MessageKind kind) noexcept {
    switch (kind) {
    case MessageKind::text:
        return "text";
    case MessageKind::code:
        return "code";
    case MessageKind::image:
        return "image";
    }
    return {};
}

// Exact match of the wire name; any other text gives none.
constexpr std::optional<MessageKind> messageKindFromRaw(std::string_view raw) noexcept {
    for (auto kind : {MessageKind::text, MessageKind::code, MessageKind::image})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

}  // namespace vantorel
