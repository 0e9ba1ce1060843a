#pragma once
// UTF-8 for texts that cross the wire or come from disk, one implementation for
// host, app and server. "Well-formed" is strict: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

/// The length of the well-formed sequence that starts at byte `i` of `text`, or 0 when none does.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

/// True when `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);

/// `text` with every ill-formed sequence replaced by U+FFFD (one for each byte that starts none).
std::string decodeUtf8Lossy(std::string_view text);

/// The first `characters` Unicode scalar values of `text`, never cut inside a UTF-8
/// sequence. Bytes that do not start a well-formed sequence count as one character each.
std::string utf8Prefix(std::string_view text, std::size_t characters);

/// Unicode white space and line breaks: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
/// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isWhitespaceOrNewline(char32_t scalar);

/// The bidirectional formatting characters: the embeddings and overrides U+202A-U+202E, the
/// isolates U+2066-U+2069 and the marks U+200E, U+200F and U+061C. Shown in force they make a
/// text read otherwise than it is ("report\u202Etxt.exe" looks like "reportexe.txt").
bool isBidiControl(char32_t scalar);

/// `text` with each bidirectional formatting character replaced by U+FFFD (one UTF-16 unit for
/// one, so positions in the text stay), everything else as it is; for showing a text, which is
/// kept as sent.
std::string neutraliseBidiControls(std::string_view text);

/// True for an empty text and for one made only of white space and line breaks.
/// Bytes that are not well-formed UTF-8 count as text.
bool isBlank(std::string_view text);

}  // namespace vantorel
