// Plays PCM into one sink of a test PulseAudio server (libpulse-simple), with
// a short playback buffer so that what is written is heard within about
// `latency`.
#pragma once

#include <pulse/sample.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

struct pa_simple;

namespace vantorel::test {

class PulsePlayer {
public:
    // Throws std::runtime_error when the stream cannot be opened.
    PulsePlayer(const std::string& server, const std::string& sink, pa_sample_spec sampleSpec,
                std::chrono::milliseconds latency = std::chrono::milliseconds(20));
    ~PulsePlayer();
    PulsePlayer(const PulsePlayer&) = delete;
    PulsePlayer& operator=(const PulsePlayer&) = delete;

    // Blocks while the playback buffer is full, so writing paces itself to real time.
    void write(std::span<const std::byte> bytes);
    void drain();
    // How long until a sample written now is played (PulseAudio's estimate).
    std::chrono::microseconds latency();

private:
    pa_simple* stream_ = nullptr;
};

}  // namespace vantorel::test
