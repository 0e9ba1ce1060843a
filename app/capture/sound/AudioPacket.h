// One outgoing audio packet with the instant its first sample was captured.
// bytes: source tag (0 system sound, 1 microphone), then 1..1,600 signed 16-bit
// little-endian mono samples at 16 kHz.
#pragma once

#include "core/models/Bytes.h"
#include "core/models/ContinuousClock.h"

namespace vantorel {

struct AudioPacket {
    Bytes bytes;
    ContinuousClock::time_point capturedAt;
};

}  // namespace vantorel
