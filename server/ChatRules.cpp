/*
 * Turns the verdicts of the identifier, text and image checks into one optional refusal code. The
 * identifier is tested first, so a malformed one never costs an image decode.
 */
#include "server/ChatRules.h"

#include "core/wire/Protocol.h"
#include "core/wire/TextRules.h"
#include "server/ChatImage.h"

namespace vantorel::server {

std::optional<std::string_view> ChatRules::refusal(const wire::ChatSend& message, bool allowImages) {
    if (!wire::isIdentifier(message.id)) return wire::codeInvalidMessage;
    if (message.kind == MessageKind::image) {
        if (!allowImages || !ChatImage::isAcceptable(message.text)) return wire::codeInvalidMessage;
    } else if (!wire::isChatText(message.text)) {
        return wire::codeInvalidMessage;
    }
    return std::nullopt;
}

}  // namespace vantorel::server
