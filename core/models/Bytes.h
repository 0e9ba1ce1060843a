#pragma once
// Byte strings that travel through the system: media payloads, HTTP bodies.
// Payloads are moved from producer to socket, never copied on the way.
#include <cstdint>
#include <vector>

namespace vantorel {
using Bytes = std::vector<std::uint8_t>;
}
