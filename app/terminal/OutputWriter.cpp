/*
 * Queues whole lines in memory and lets one detached thread write them to a descriptor. write()
 * appends to pending under the mutex; run() swaps the whole buffer out and writes it with the
 * mutex released, so a slow reader holds up only that thread. One condition variable serves both
 * directions: new lines and the stop request wake the writer, finished chunks wake flush(). The
 * state is shared by the object and the thread, so it lasts until both are done with it.
 */
#include "app/terminal/OutputWriter.h"

#include "core/async/ThreadName.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantorel {

struct OutputWriter::State {
    State(int fd, std::size_t maxBytes, std::function<std::string(std::size_t)> note)
        : fd(fd), maxBytes(maxBytes), droppedNote(std::move(note)) {}

    const int fd;
    const std::size_t maxBytes;
    const std::function<std::string(std::size_t)> droppedNote;

    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::string pending;       // bytes not yet handed to write(2)
    std::size_t inFlight = 0;  // bytes the writer took and is writing
    std::size_t dropped = 0;
    bool stopping = false;
    bool broken = false;  // the descriptor refused a write: nothing more is written
    bool exited = false;

    void run() {
        setCurrentThreadName("terminal.out");
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !pending.empty(); });
            // Leaves only with nothing queued, so a stop request still lets the remaining lines
            // out.
            if (pending.empty()) break;
            std::string chunk;
            chunk.swap(pending);
            inFlight = chunk.size();
            lock.unlock();
            bool ok = true;
            for (std::size_t done = 0; done < chunk.size();) {
                const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
                // A signal that interrupted the call is no failure; the same bytes are offered
                // again.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    ok = false;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            lock.lock();
            inFlight = 0;
            if (!ok) {
                broken = true;
                pending.clear();
            }
            changed.notify_all();
        }
        exited = true;
        changed.notify_all();
    }
};

OutputWriter::OutputWriter(int fd, std::size_t maxBytes, std::function<std::string(std::size_t)> droppedNote,
                           std::chrono::milliseconds drainOnClose)
    : state_(std::make_shared<State>(fd, maxBytes, std::move(droppedNote))), drainOnClose_(drainOnClose) {
    std::thread([state = state_] { state->run(); }).detach();
}

OutputWriter::~OutputWriter() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    // The thread holds the state; one still blocked in write(2) is left to the process's end.
    state_->changed.wait_for(lock, drainOnClose_, [&] { return state_->exited; });
}

bool OutputWriter::write(std::string_view line) {
    // droppedNote runs with this mutex held, so it must not call back into the writer.
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.broken) return false;
    // The note on what was lost goes out only together with the line after it.
    const std::string note = s.dropped > 0 ? s.droppedNote(s.dropped) + '\n' : std::string();
    // Bytes being written count as well. With maxBytes 10 and 6 bytes waiting, a line of 3 needs 6
    // + 3 + 1 = 10 and fits, while a line of 4 is dropped.
    if (s.pending.size() + s.inFlight + note.size() + line.size() + 1 > s.maxBytes) {
        ++s.dropped;
        return false;
    }
    s.pending.append(note);
    s.pending.append(line);
    s.pending.push_back('\n');
    s.dropped = 0;
    s.changed.notify_all();
    return true;
}

bool OutputWriter::flush(std::chrono::milliseconds most) {
    std::unique_lock lock(state_->mutex);
    // A broken descriptor ends the wait too, as nothing more will be written.
    return state_->changed.wait_for(
        lock, most, [&] { return state_->broken || (state_->pending.empty() && state_->inFlight == 0); });
}

std::size_t OutputWriter::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending.size() + state_->inFlight;
}

}  // namespace vantorel
