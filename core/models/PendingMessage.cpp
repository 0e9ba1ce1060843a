/*
 * Checks a message before giving it an id, then encodes it on request.
 */
#include "core/models/PendingMessage.h"

#include "core/models/CoreError.h"
#include "core/models/Uuid.h"
#include "core/wire/Messages.h"
#include "core/wire/TextRules.h"

namespace vantorel {

PendingMessage::PendingMessage(std::string body, MessageKind kind_) {
    // Must precede the move below, which empties the argument; a throw here draws no UUID.
    if (kind_ == MessageKind::image || !wire::isChatText(body)) throw CoreError::invalidMessage();
    id = newUuid();
    kind = kind_;
    text = std::move(body);
}

std::string PendingMessage::toJsonText() const {
    return wire::encode(wire::ClientMessage{wire::ChatSend{id, kind, text}});
}

}  // namespace vantorel
