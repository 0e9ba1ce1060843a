#include "server/ChatRules.h"

#include "core/wire/Protocol.h"
#include "server/ChatImage.h"

namespace vantorel::server {

namespace {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool ChatRules::isBlank(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        std::size_t length;
        if (b < 0x80) {
            c = b;
            length = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            length = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            length = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (i + length > utf8.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        if (!isWhiteSpace(c)) return false;
        i += length;
    }
    return true;
}

bool ChatRules::isValidId(std::string_view id) {
    if (id.empty() || id.size() > maxIdLength) return false;
    for (char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::variant<IncomingChat, std::string> ChatRules::parse(const boost::json::object& message, bool allowImages) {
    const std::string invalid(wire::codeInvalidMessage);
    const auto* id = message.if_contains("id");
    const auto* kind = message.if_contains("kind");
    const auto* text = message.if_contains("text");
    if (!id || !id->is_string() || !kind || !kind->is_string() || !text || !text->is_string()) {
        return invalid;
    }
    const std::string_view idText = id->get_string();
    if (!isValidId(idText)) return invalid;
    const auto parsedKind = messageKindFromRaw(kind->get_string());
    if (!parsedKind) return invalid;
    const std::string_view body = text->get_string();
    if (*parsedKind == MessageKind::image) {
        if (!allowImages || !ChatImage::isAcceptable(body)) return invalid;
    } else {
        if (body.size() > maxTextBytes || isBlank(body)) return invalid;
    }
    return IncomingChat{std::string(idText), *parsedKind, std::string(body)};
}

}  // namespace vantorel::server
