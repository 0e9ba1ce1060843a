// MicrophoneCapture taps the default input (a MicrophoneSource), copies each
// buffer on the source's thread and encodes it with source tag 1 on its own
// `app.vantorel.microphone` queue. Buffers that arrive while the queue is busy
// wait, joined into one, up to 200 ms of audio; beyond that they are dropped
// (and counted), so a stalled queue never builds a backlog.
//
// Create, start and stop on one thread (the controller's main executor); never
// stop from a callback. `emit` runs on the microphone queue; `failure` gets
// the first failure only, on the thread that noticed it, and nothing after
// stop(). Never restarted: make a new one.
#pragma once

#include "app/capture/sound/AudioQueueThread.h"
#include "app/capture/sound/MicrophoneSource.h"
#include "app/capture/sound/PcmEncoder.h"
#include "core/models/ContinuousClock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantorel {

class MicrophoneCapture {
public:
    static constexpr std::uint32_t maxBufferFrames = 96000;
    static constexpr std::chrono::milliseconds maxWaiting{200};

    using Emit = std::function<void(Bytes packet, ContinuousClock::time_point capturedAt)>;
    using Failure = std::function<void(const std::string& message)>;

    MicrophoneCapture(std::unique_ptr<MicrophoneSource> source, Emit emit, Failure failure);
    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture&) = delete;
    MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

    // Starts recording; throws what the source throws (after stopping).
    void start();
    // Stops recording and joins the queue; idempotent.
    void stop();

    // Buffers dropped because 200 ms of audio was already waiting, and the
    // frames they held.
    std::uint64_t droppedBuffers() const;
    std::uint64_t droppedFrames() const;
    // Buffers that arrived while an earlier one still waited for the queue or was being
    // encoded, and were joined to what waits (a rule of "drop while busy" would lose them).
    std::uint64_t joinedBuffers() const;
    std::uint64_t receivedBuffers() const;

private:
    void receive(const PcmBuffer& buffer);  // the source's thread
    void encodeWaiting();                   // the microphone queue
    void reportOnce(const std::string& message);

    const std::unique_ptr<MicrophoneSource> source_;
    const Emit emit_;
    const Failure failure_;

    mutable std::mutex lock_;  // guards the fields down to waitingAt_
    bool stopped_ = false;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedFrames_ = 0;
    std::uint64_t joined_ = 0;
    std::uint64_t received_ = 0;
    bool encoding_ = false;  // the queue is encoding what it took
    // Audio copied on the source's thread, waiting for the queue.
    std::vector<std::byte> waiting_;
    PcmFormat waitingFormat_;
    std::uint32_t waitingFrames_ = 0;
    ContinuousClock::time_point waitingAt_;  // when its first buffer arrived

    // The queue only: what it is encoding now.
    std::vector<std::byte> working_;
    ContinuousClock::time_point workingAt_;

    PcmEncoder encoder_;  // the queue only
    const PcmEncoder::PacketSink sink_;
    std::unique_ptr<AudioQueueThread> queue_;
};

}  // namespace vantorel
