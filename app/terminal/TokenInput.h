// The device token handed to `vantorel-host --store-token-from-stdin`: read from standard
// input (never from the command line, where other users could see it), checked for the form
// of a bearer token (RFC 6750: letters, digits and "-._~+/", then any "=") of at most
// DeviceTokenFiles::maxTokenBytes, surrounding white space and one final line break allowed.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The token in `input`, or none when it holds anything else (nothing, two lines, a space or
// other characters inside, too long).
std::optional<std::string> deviceTokenFromInput(std::string_view input);

// Reads standard input up to its end, at most `limit` bytes (more gives none); with a
// terminal, without echo and only the first line.
std::optional<std::string> readTokenInput(std::FILE* input, std::size_t limit);

}  // namespace vantorel
