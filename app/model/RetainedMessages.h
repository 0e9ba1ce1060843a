// The transcript's bounds: the newest 100 messages, of which at most the newest 8 images.
#pragma once

#include "core/wire/ChatMessage.h"

#include <cstddef>
#include <vector>

namespace vantorel {

inline constexpr std::size_t retainedMessageLimit = 100;
inline constexpr std::size_t retainedImageLimit = 8;

/// Walks `messages` from the newest (last) to the oldest: images beyond the newest 8 are
/// skipped, everything else is kept until 100 messages are kept. Returns them oldest first.
std::vector<ChatMessage> retainedMessages(std::vector<ChatMessage> messages);

}  // namespace vantorel
