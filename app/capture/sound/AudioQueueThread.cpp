/*
 * Parks one thread on a condition variable until wake() sets a flag, then runs the work with the
 * lock released, so a wake during the work is not blocked.
 */
#include "app/capture/sound/AudioQueueThread.h"

#include "core/async/ThreadName.h"

namespace vantorel {

AudioQueueThread::AudioQueueThread(std::string label, std::function<void()> work)
    : label_(std::move(label)), work_(std::move(work)), thread_([this](std::stop_token stop) { run(stop); }) {}

AudioQueueThread::~AudioQueueThread() { stop(); }

void AudioQueueThread::wake() {
    {
        std::lock_guard guard(lock_);
        woken_ = true;
    }
    wakeUp_.notify_one();
}

void AudioQueueThread::stop() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void AudioQueueThread::run(std::stop_token stop) {
    setCurrentThreadName(label_);
    while (true) {
        {
            std::unique_lock lock(lock_);
            // The wait returns the flag's value even after a stop request, so a pending wake gets
            // past it and needs the second check below.
            if (!wakeUp_.wait(lock, stop, [this] { return woken_; })) return;  // stop requested
            woken_ = false;
        }
        if (stop.stop_requested()) return;
        work_();
    }
}

}  // namespace vantorel
