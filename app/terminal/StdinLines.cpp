/*
 * Turns raw bytes from a descriptor into line callbacks on one executor. start() picks the source:
 * an asio descriptor that readNext() rearms after each chunk, or a thread that posts copies of
 * what it reads. Both feed consume(), which keeps an unfinished line in `pending` from one chunk
 * to the next, and both close with finish(). The `stopped` flag ends delivery: the destructor and
 * finish() set it, and it is tested before the callbacks are used.
 */
#include "app/terminal/StdinLines.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace vantorel {

namespace asio = boost::asio;

struct StdinLines::State : std::enable_shared_from_this<StdinLines::State> {
    State(asio::any_io_executor executor, Callbacks callbacks, std::size_t maxLine, int fd)
        : executor(std::move(executor)), callbacks(std::move(callbacks)), maxLine(maxLine), fd(fd) {}

    asio::any_io_executor executor;
    Callbacks callbacks;
    std::size_t maxLine;
    int fd;
    bool stopped = false;
    std::unique_ptr<asio::posix::stream_descriptor> descriptor;
    std::array<char, 4096> chunk{};
    std::jthread reader;

    // Line assembly: runs on the main executor only.
    std::string pending;
    // True from the byte that exceeds maxLine up to the next newline; `pending` stays empty
    // meanwhile.
    bool skipping = false;

    void consume(const char* data, std::size_t size) {
        // A callback may destroy the StdinLines, which sets `stopped`; testing it per byte keeps
        // the rest of the chunk from being delivered.
        for (std::size_t i = 0; i < size && !stopped; ++i) {
            const char c = data[i];
            if (c == '\n') {
                if (!skipping) {
                    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
                    std::string line = std::move(pending);
                    pending.clear();
                    if (callbacks.line) callbacks.line(std::move(line));
                }
                skipping = false;
                pending.clear();
            } else if (!skipping) {
                pending += c;
                // With maxLine 3, "abcd" reports once at the "d", and delivery resumes after the
                // next newline; "abc" is still delivered.
                if (pending.size() > maxLine) {
                    pending.clear();
                    skipping = true;
                    if (callbacks.tooLong) callbacks.tooLong();
                }
            }
        }
    }

    // Delivers a last line that has no newline, then reports the end. The second test of `stopped`
    // is for a line callback that destroyed the reader.
    void finish() {
        if (stopped) return;
        if (!pending.empty() && !skipping) {
            std::string line = std::move(pending);
            pending.clear();
            if (callbacks.line) callbacks.line(std::move(line));
        }
        if (!stopped && callbacks.end) callbacks.end();
        stopped = true;
    }

    void readNext() {
        // The handler owns the state, since the buffer it reads into is a member.
        descriptor->async_read_some(asio::buffer(chunk),
                                    [self = shared_from_this()](boost::system::error_code error, std::size_t size) {
                                        if (self->stopped) return;
                                        self->consume(self->chunk.data(), size);
                                        if (error) {
                                            self->finish();
                                            return;
                                        }
                                        self->readNext();
                                    });
    }

    // For input that cannot be polled: blocking reads on a thread, handed to the executor.
    void readOnThread() {
        // The thread holds the state only weakly. If it held the last strong reference, the
        // jthread member would be destroyed on its own thread and try to join itself.
        std::weak_ptr<State> weak = weak_from_this();
        const int source = fd;
        // Tracked work keeps the executor's run loop going while the thread reads.
        asio::any_io_executor target = asio::prefer(executor, asio::execution::outstanding_work.tracked);
        reader = std::jthread([weak, source, target = std::move(target)](std::stop_token stop) mutable {
            std::array<char, 4096> buffer{};
            while (!stop.stop_requested()) {
                const ssize_t got = ::read(source, buffer.data(), buffer.size());
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                std::string data(buffer.data(), static_cast<std::size_t>(got));
                // The buffer is reused by the next read, so each chunk travels as its own copy.
                asio::post(target, [weak, data = std::move(data)] {
                    if (auto self = weak.lock(); self && !self->stopped) self->consume(data.data(), data.size());
                });
            }
            asio::post(target, [weak] {
                if (auto self = weak.lock()) self->finish();
            });
            // Gives up the tracked work, so that the run loop may return once nothing else is
            // pending.
            target = asio::any_io_executor();
        });
    }
};

StdinLines::StdinLines(asio::any_io_executor executor, Callbacks callbacks, std::size_t maxLine, int fd)
    : state_(std::make_shared<State>(std::move(executor), std::move(callbacks), maxLine, fd)) {}

StdinLines::~StdinLines() {
    // Set first: handlers already queued then return without calling back.
    state_->stopped = true;
    if (state_->descriptor) {
        boost::system::error_code ignored;
        state_->descriptor->cancel(ignored);
        state_->descriptor->close(ignored);
    }
    // A thread reads only input that cannot be polled, whose reads return at once.
    if (state_->reader.joinable()) {
        state_->reader.request_stop();
        state_->reader.join();
    }
}

void StdinLines::start() {
    // A descriptor of our own with its own open file description where the system allows it
    // (a terminal or a pipe reopened through /proc): non-blocking mode then stays ours and
    // does not leak to the shell that shares the terminal. Else a duplicate.
    const std::string path = "/proc/self/fd/" + std::to_string(state_->fd);
    int copy = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // A socket, for one, cannot be reopened through /proc and is duplicated here; the minimum of 3
    // keeps the copy off the standard descriptors.
    if (copy < 0) copy = ::fcntl(state_->fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        // Posted, so that `end` does not run inside start().
        asio::post(state_->executor, [state = state_] { state->finish(); });
        return;
    }
    struct stat info {};
    const bool pollable =
        ::fstat(copy, &info) == 0 && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
    if (pollable) {
        auto descriptor = std::make_unique<asio::posix::stream_descriptor>(state_->executor);
        boost::system::error_code error;
        descriptor->assign(copy, error);
        // assign() takes over `copy` only on success; after an error it is still ours to close
        // below.
        if (!error) {
            state_->descriptor = std::move(descriptor);
            // The first read shows whether the descriptor can be polled (/dev/null cannot).
            state_->readNext();
            return;
        }
    }
    ::close(copy);
    // The copy served only to learn the type; the thread reads the original descriptor.
    state_->readOnThread();
}

}  // namespace vantorel
