/*
 * Checks and identifies an outgoing chat message, then serialises it as JSON on request.
 */
#include "core/models/PendingMessage.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "core/models/CoreError.h"
#include "core/models/Uuid.h"
#include "core/wire/Protocol.h"
#include "core/wire/TextRules.h"

namespace vantorel {

PendingMessage::PendingMessage(std::string body, MessageKind kind_) {
    // Checked before anything is assigned, so a rejected message never gets an id.
    if (kind_ == MessageKind::image || !wire::isChatText(body)) throw CoreError::invalidMessage();
    id = newUuid();
    kind = kind_;
    text = std::move(body);
}

// The id is stored, so serialising again for a resend yields the same id.
std::string PendingMessage::toJsonText() const {
    return boost::json::serialize(
        boost::json::object{{"type", wire::typeMessage}, {"id", id}, {"kind", rawValue(kind)}, {"text", text}});
}

}  // namespace vantorel
