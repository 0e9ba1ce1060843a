// How captured sound goes out: as the protocol's 16 kHz PCM packets, or as Opus
// packets (one 20 ms frame each) for a helper whose page decodes Opus.
#pragma once

#include <cstdint>

namespace vantorel {

enum class AudioCodec : std::uint8_t { pcm, opus };

}  // namespace vantorel
