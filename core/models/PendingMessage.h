#pragma once
// PendingMessage: an outgoing chat message in its wire form, kept until the
// server acknowledges it. The host sends text and code, never images.
#include <string>

#include "core/wire/MessageKind.h"

namespace vantorel {

struct PendingMessage {
    std::string id;  // a fresh upper-case UUID
    MessageKind kind = MessageKind::text;
    std::string text;  // exactly as typed, surrounding white space included

    // Throws CoreError::invalidMessage() for an image, for text that is only
    // white space, for text over 16,384 UTF-8 bytes, and for text that is not
    // valid UTF-8 (it could not be sent as JSON).
    PendingMessage(std::string text, MessageKind kind);

    // {"type":"message","id":...,"kind":...,"text":...}
    std::string toJsonText() const;

    friend bool operator==(const PendingMessage&, const PendingMessage&) = default;

private:
    PendingMessage() = default;
};

}  // namespace vantorel
