#pragma once
// Which sound sources are actually being transmitted.

namespace vantorel {

struct AudioAvailability {
    bool systemAudio = false;
    bool microphone = false;

    friend bool operator==(const AudioAvailability&, const AudioAvailability&) = default;
};

}  // namespace vantorel
