// The microphone through PulseAudio: the server's default source, recorded in
// its own format in 10 ms fragments. A subscription reports "The microphone
// configuration changed." when the default source changes or the recorded
// source goes away. Buffers arrive on PulseAudio's thread.
#pragma once

#include "app/capture/sound/MicrophoneSource.h"
#include "app/capture/sound/pulse/PulseSettings.h"

#include <pulse/context.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vantorel {

class PulseConnection;
class PulseRecordStream;

class PulseMicrophoneSource final : public MicrophoneSource {
public:
    explicit PulseMicrophoneSource(PulseSettings settings = {});
    ~PulseMicrophoneSource() override;

    void start(Callbacks callbacks) override;
    void stop() override;

    static MicrophoneSourceFactory factory(PulseSettings settings = {});

private:
    void openDefaultSource();  // with the connection locked
    void report(const std::string& message);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* userdata);

    const PulseSettings settings_;
    Callbacks callbacks_;
    std::atomic<bool> reported_{false};
    bool stopped_ = false;
    bool closing_ = false;                    // set with the connection locked; read on PulseAudio's thread
    std::string sourceName_;                  // PulseAudio's thread or locked
    std::uint32_t sourceIndex_ = UINT32_MAX;  // likewise
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseRecordStream> stream_;
};

}  // namespace vantorel
