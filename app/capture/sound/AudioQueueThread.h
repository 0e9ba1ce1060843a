// A serial audio queue: one named thread that runs `work` whenever woken.
// Wakes that arrive while `work` runs are folded into one more run, so the
// owner keeps its own data (under its own lock) and `work` takes all of it.
//
// wake() from any thread; stop() (also run by the destructor) from any thread
// but the queue's own: it joins, and `work` never runs afterwards.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace vantorel {

class AudioQueueThread {
public:
    // `label`: the queue's name ("app.vantorel.microphone"); the thread is named
    // after its distinguishing tail ("microphone", "capture.audio").
    AudioQueueThread(std::string label, std::function<void()> work);
    ~AudioQueueThread();
    AudioQueueThread(const AudioQueueThread&) = delete;
    AudioQueueThread& operator=(const AudioQueueThread&) = delete;

    void wake();
    void stop();

private:
    void run(std::stop_token stop);

    const std::string label_;
    const std::function<void()> work_;
    std::mutex lock_;  // guards woken_
    std::condition_variable_any wakeUp_;
    bool woken_ = false;
    std::jthread thread_;  // last: starts after everything above exists
};

}  // namespace vantorel
