// isBlank: whether a text holds nothing but Unicode white space and line breaks, the test for
// a chat draft that is not worth sending.
#pragma once

#include <string_view>

namespace vantorel {

/// True for an empty text and for one made only of white space and line breaks (U+0009-U+000D,
/// U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
/// Bytes that are not valid UTF-8 count as text.
bool isBlank(std::string_view text);

}  // namespace vantorel
