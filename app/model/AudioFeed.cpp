/*
 * Passes packets from a producer to one waiting coroutine, with a timer used purely as a wake-up
 * signal. offer() and finish() first change the queue or the flag and then cancel the timer.
 * next() loops and looks at both again after every wake, so a wake without a packet does no harm.
 */
#include "app/model/AudioFeed.h"

#include "core/async/TaskHandle.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vantorel {

namespace asio = boost::asio;

AudioFeed::AudioFeed(const asio::any_io_executor& executor) : wake_(executor) {}

bool AudioFeed::offer(AudioPacket packet) {
    if (finished_ || queue_.size() >= capacity) {
        return false;
    }
    queue_.push_back(std::move(packet));
    // With no wait pending this does nothing, and no packet is missed: next() looks at the queue
    // before it waits.
    wake_.cancel();
    return true;
}

void AudioFeed::finish() {
    finished_ = true;
    wake_.cancel();
}

asio::awaitable<std::optional<AudioPacket>> AudioFeed::next() {
    for (;;) {
        // Tested before finished_, so packets queued before finish() are still handed out.
        if (!queue_.empty()) {
            std::optional<AudioPacket> packet(std::move(queue_.front()));
            queue_.pop_front();
            co_return packet;
        }
        if (finished_) {
            co_return std::nullopt;
        }
        asio::cancellation_state before = co_await asio::this_coro::cancellation_state;
        // A cancellation that came while no wait was pending shows only in this state; without the
        // check the coroutine could sleep on.
        if (taskCancelled(before)) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
        // The timer never expires by itself: offer() and finish() wake the wait by cancelling
        // it, and so does a cancellation of the awaiting task, told apart by the task's state.
        wake_.expires_at(asio::steady_timer::time_point::max());
        // Every cancelled wait ends with operation_aborted, which use_awaitable alone would throw
        // even for an ordinary wake.
        boost::system::error_code ignored;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (taskCancelled(state)) {
            throw boost::system::system_error(asio::error::operation_aborted);
        }
    }
}

}  // namespace vantorel
