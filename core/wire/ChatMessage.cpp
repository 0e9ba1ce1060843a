/*
 * Converts a chat message to and from a JSON object. Reading goes through the strict json_fields
 * readers, so the first bad member throws and no half-filled message is returned; members it
 * doesn't ask for are ignored.
 */
#include "core/wire/ChatMessage.h"

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"

namespace vantorel {

ChatMessage ChatMessage::fromJson(const boost::json::value& v, std::string_view path) {
    namespace f = json_fields;
    const auto& o = f::object(v, path);
    ChatMessage m;
    m.id = f::string(o, "id", path);
    const auto kind = f::string(o, "kind", path);
    const auto parsed = messageKindFromRaw(kind);
    if (!parsed) throw DecodingError(std::string(path) + ".kind: unknown message kind \"" + kind + "\"");
    m.kind = *parsed;
    m.text = f::string(o, "text", path);
    m.sender = f::string(o, "sender", path);
    // An integral double is accepted too: 3.0 reads as 3, while 3.5 throws.
    m.seq = f::int64(o, "seq", path);
    m.sentAt = f::number(o, "sentAt", path);
    return m;
}

boost::json::value ChatMessage::toJson() const {
    return boost::json::object{{"id", id},   {"kind", rawValue(kind)}, {"text", text}, {"sender", sender},
                               {"seq", seq}, {"sentAt", sentAt}};
}

}  // namespace vantorel
