// OutputWriter: hands whole lines to one file descriptor from a thread of its own, so that
// a reader that stopped reading (a terminal paused with Ctrl-S, a pipe nobody reads) never
// blocks the caller. What waits is bounded: a line that does not fit into `maxBytes` is
// dropped and counted, and once there is room again a note saying how many lines were lost
// is written first (`droppedNote` makes it).
//
// Thread affinity: write() and flush() from one thread (the main executor); the writer
// thread ("terminal.out") only writes. Lifetime: the destructor waits for what is queued
// at most the time given to the constructor; a reader that still does not read then keeps
// the writer thread blocked in write(2) until the process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel {

class OutputWriter {
public:
    OutputWriter(int fd, std::size_t maxBytes, std::function<std::string(std::size_t dropped)> droppedNote,
                 std::chrono::milliseconds drainOnClose = std::chrono::milliseconds(500));
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Queues `line` (with its newline); false when it was dropped for lack of room.
    bool write(std::string_view line);
    // Waits until everything queued is written, at most `most`; true when it was.
    bool flush(std::chrono::milliseconds most);
    // Bytes waiting now.
    std::size_t waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::chrono::milliseconds drainOnClose_;
};

}  // namespace vantorel
