/*
 * Turns an incoming chat object into a typed copy, or into one refusal code that is the same for
 * every failure. Presence and string type are checked first, then the identifier, the kind, and a
 * body rule chosen by that kind.
 */
#include "server/ChatRules.h"

#include "core/wire/Protocol.h"
#include "core/wire/TextRules.h"
#include "server/ChatImage.h"

namespace vantorel::server {

std::variant<IncomingChat, std::string> ChatRules::parse(const boost::json::object& message, bool allowImages) {
    const std::string invalid(wire::codeInvalidMessage);
    const auto* id = message.if_contains("id");
    const auto* kind = message.if_contains("kind");
    const auto* text = message.if_contains("text");
    if (!id || !id->is_string() || !kind || !kind->is_string() || !text || !text->is_string()) {
        return invalid;
    }
    const std::string_view idText = id->get_string();
    if (!wire::isIdentifier(idText)) return invalid;
    const auto parsedKind = messageKindFromRaw(kind->get_string());
    if (!parsedKind) return invalid;
    const std::string_view body = text->get_string();
    if (*parsedKind == MessageKind::image) {
        // An image body is judged by the image check alone, not by the chat text rule; with
        // allowImages false even an acceptable image is refused.
        if (!allowImages || !ChatImage::isAcceptable(body)) return invalid;
    } else {
        if (!wire::isChatText(body)) return invalid;
    }
    return IncomingChat{std::string(idText), *parsedKind, std::string(body)};
}

}  // namespace vantorel::server
