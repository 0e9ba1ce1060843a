#include "core/models/PendingMessage.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/models/CoreError.h"
#include "core/models/Uuid.h"
#include "core/wire/Protocol.h"

namespace vantorel {
namespace {

// Decodes one UTF-8 scalar at `i`, advancing it; none for a malformed sequence.
std::optional<char32_t> nextScalar(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else
        return std::nullopt;
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    return cp;
}

// Unicode white space and line breaks.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

PendingMessage::PendingMessage(std::string body, MessageKind kind_) {
    if (kind_ == MessageKind::image) throw CoreError::invalidMessage();
    bool onlySpace = true;
    for (std::size_t i = 0; i < body.size();) {
        auto c = nextScalar(body, i);
        if (!c) throw CoreError::invalidMessage();
        if (!isWhitespaceOrNewline(*c)) onlySpace = false;
    }
    if (onlySpace) throw CoreError::invalidMessage();
    if (body.size() > maxBytes) throw CoreError::invalidMessage();
    id = newUuid();
    kind = kind_;
    text = std::move(body);
}

std::string PendingMessage::toJsonText() const {
    return boost::json::serialize(
        boost::json::object{{"type", wire::typeMessage}, {"id", id}, {"kind", rawValue(kind)}, {"text", text}});
}

}  // namespace vantorel
