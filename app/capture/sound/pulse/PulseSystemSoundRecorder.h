// System sound through PulseAudio: records "@DEFAULT_MONITOR@" as 32-bit
// float in 10 ms fragments on PulseAudio's thread (the server converts rate
// and channels) and hands the samples, at most 100 ms at a time, to the
// `app.vantorel.capture.audio` queue. Up to one second waits for that queue;
// beyond it new audio is dropped (and counted).
#pragma once

#include "app/capture/sound/AudioQueueThread.h"
#include "app/capture/sound/SystemSoundRecorder.h"
#include "app/capture/sound/pulse/PulseSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vantorel {

class PulseConnection;
class PulseRecordStream;

class PulseSystemSoundRecorder final : public SystemSoundRecorder {
public:
    explicit PulseSystemSoundRecorder(PulseSettings settings = {});
    ~PulseSystemSoundRecorder() override;

    void start(int sampleRate, int channelCount, Samples samples, Failure failure) override;
    void stop() override;

    // Bytes dropped because the queue fell a second behind.
    std::uint64_t droppedBytes() const;

    static SystemSoundRecorderFactory factory(PulseSettings settings = {});

private:
    void received(std::span<const std::byte> bytes);  // PulseAudio's thread
    void drain();                                     // the audio queue

    const PulseSettings settings_;
    Samples samples_;
    Failure failure_;
    std::atomic<bool> failed_{false};
    bool stopped_ = false;

    int sampleRate_ = 0;
    int channelCount_ = 0;
    mutable std::mutex pendingLock_;  // guards pending_, dropped_
    std::vector<std::byte> pending_;
    std::uint64_t dropped_ = 0;
    std::vector<std::byte> working_;  // the audio queue only

    std::unique_ptr<AudioQueueThread> queue_;
    std::unique_ptr<PulseConnection> connection_;
    std::unique_ptr<PulseRecordStream> stream_;
};

}  // namespace vantorel
