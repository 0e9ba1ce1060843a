// One screen sample as a screen stream delivers it: the frame (if any) and what happened to
// the screen since the previous sample.
#pragma once

#include "app/capture/screen/FrameBuffer.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantorel {

// Raw values are the ones the capture pipeline's rules are written in.
enum class FrameStatus : std::int32_t {
    complete = 0,  // the screen changed; `frame` holds the new picture
    idle = 1,      // nothing changed since the last sample; no frame
    started = 4,   // first sample of a stream; `frame` holds the picture
};

struct ScreenSample {
    // Absent when the stream could not tell the frame's status.
    std::optional<FrameStatus> status;
    FramePtr frame;
    // How long grabbing and preparing the frame took on the stream's thread (for measurements).
    std::chrono::nanoseconds grabDuration{0};
};

}  // namespace vantorel
