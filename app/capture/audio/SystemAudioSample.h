// One chunk of system sound as the screen stream's recorder delivers it: the
// recorded bytes and, when the recording's sample format is linear PCM, its
// format. A borrowed view, valid only during the call it is passed to.
#pragma once

#include "app/capture/audio/PcmFormat.h"

#include <cstddef>
#include <optional>
#include <span>

namespace vantorel {

struct SystemAudioSample {
  std::optional<PcmFormat> format;  // none: not linear PCM (e.g. A-law)
  std::span<const std::byte> bytes;
};

}  // namespace vantorel
