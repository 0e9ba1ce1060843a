#pragma once
// UTF-8 helpers for texts the connection cuts before sending.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

/// The first `characters` Unicode scalar values of `text`, never cut inside a UTF-8
/// sequence. Bytes that do not start a valid sequence count as one character each.
std::string utf8Prefix(std::string_view text, std::size_t characters);

}  // namespace vantorel
