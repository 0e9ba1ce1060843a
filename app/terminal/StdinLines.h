// StdinLines: standard input as lines, delivered on the main executor. A terminal or pipe is
// read with non-blocking I/O on the executor; input that cannot be polled (a regular file,
// /dev/null) is read by a small thread of its own, which never blocks for long on such input.
// Lines end at "\n" (a "\r" before it is dropped); a line longer than `maxLine` bytes is
// reported as too long and skipped up to its end. End of input is reported once.
//
// Thread affinity: construct, start and destroy on the main executor's thread; the callbacks
// run there. Destroying the reader stops it; no callback runs afterwards.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vantorel {

class StdinLines {
public:
    struct Callbacks {
        std::function<void(std::string line)> line;
        std::function<void()> tooLong;
        std::function<void()> end;
    };

    StdinLines(boost::asio::any_io_executor executor, Callbacks callbacks, std::size_t maxLine = 65536, int fd = 0);
    ~StdinLines();
    StdinLines(const StdinLines&) = delete;
    StdinLines& operator=(const StdinLines&) = delete;

    void start();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vantorel
