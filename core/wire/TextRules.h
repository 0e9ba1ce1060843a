#pragma once
// The rules for texts both sides check before they send or accept them:
// identifiers (room ids, session tokens, chat message ids) and chat text.

#include <cstddef>
#include <string_view>

namespace vantorel::wire {

inline constexpr std::size_t maxIdentifierLength = 128;
inline constexpr std::size_t maxChatTextBytes = 16'384;

/// 1 to 128 characters of [A-Za-z0-9_-] (UUIDs in any case fit). Byte-wise: any
/// non-ASCII byte fails, so byte and character counts agree for every accepted one.
bool isIdentifier(std::string_view text);

/// The text of a "text" or "code" chat message: well-formed UTF-8, not only white
/// space and line breaks, at most 16,384 bytes.
bool isChatText(std::string_view text);

}  // namespace vantorel::wire
