/*
 * Supplies a microphone and a system-sound recorder that drop the callbacks passed to start(), so
 * they report neither sound nor a failure; each factory call makes a new, stateless object.
 */
#include "app/host/SilentSources.h"

#include <memory>

namespace vantorel {

namespace {

class SilentMicrophone final : public MicrophoneSource {
public:
    void start(Callbacks) override {}
    void stop() override {}
};

class SilentSystemSound final : public SystemSoundRecorder {
public:
    void start(int, int, Samples, Failure) override {}
    void stop() override {}
};

}  // namespace

MicrophoneSourceFactory silentMicrophone() {
    return [] { return std::make_unique<SilentMicrophone>(); };
}

SystemSoundRecorderFactory silentSystemSound() {
    return [] { return std::make_unique<SilentSystemSound>(); };
}

}  // namespace vantorel
