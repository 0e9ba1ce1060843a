#pragma once
// EventStream<T>: a queue from one producer to one consumer, the consumer awaiting
// each value from its own executor (an io_context, a strand, the Qt event loop's
// executor). finish() ends it: the consumer drains what is queued, then gets an empty
// optional forever. Values yielded after finish() are dropped, so whatever was last
// before finish() stays last.
// By default every value is queued. An `Enqueue` policy given at construction puts a
// value into the queue of those not yet taken instead, and may merge it with them (a
// newer state superseding an older one): with it the queue stays bounded however slowly
// the consumer takes values.
// Thread affinity: yield, finish and next may be called from any thread; at most one
// next() may be outstanding. Lifetime: shared by producer and consumer.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vantorel {

template <class T>
class EventStream : public std::enable_shared_from_this<EventStream<T>> {
public:
    using Signature = void(boost::system::error_code, std::optional<T>);
    // Puts `value` into `queue` (values not yet taken, oldest first); called under the
    // stream's lock, so it must not call out.
    using Enqueue = std::function<void(std::deque<T>& queue, T value)>;

    EventStream() = default;
    explicit EventStream(Enqueue enqueue) : enqueue_(std::move(enqueue)) {}

    /// Queues a value, or hands it straight to a waiting consumer. Dropped after finish().
    void yield(T value) {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            if (!waiter_) {
                if (enqueue_) {
                    enqueue_(queue_, std::move(value));
                } else {
                    queue_.push_back(std::move(value));
                }
                return;
            }
            waiter.emplace(takeWaiter());
        }
        complete(std::move(*waiter), {}, std::move(value));
    }

    /// Ends the stream; a waiting consumer gets an empty optional once the queue is empty.
    void finish() {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            finished_ = true;
            if (!waiter_) {
                return;
            }
            waiter.emplace(takeWaiter());
        }
        complete(std::move(*waiter), {}, std::nullopt);
    }

    /// Values waiting for the consumer.
    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

    /// The next value, or an empty optional when the stream has finished. Completes on
    /// the awaiting coroutine's executor. Cancelling the wait fails it with
    /// operation_aborted and loses nothing.
    template <class Token = boost::asio::use_awaitable_t<>>
    auto next(Token&& token = {}) {
        return boost::asio::async_initiate<Token, Signature>(
            [self = this->shared_from_this()](auto handler) { self->initiate(std::move(handler)); }, token);
    }

private:
    // Moved only by construction: any_completion_handler's move assignment in Boost
    // 1.81 recurses endlessly, so waiters live in std::optional and are emplaced.
    struct Waiter {
        boost::asio::any_completion_handler<Signature> handler;
        boost::asio::any_io_executor executor;
    };

    /// Moves the waiting consumer out; call with mutex_ held and waiter_ set.
    Waiter takeWaiter() {
        Waiter waiter{std::move(waiter_->handler), std::move(waiter_->executor)};
        waiter_.reset();
        return waiter;
    }

    template <class Handler>
    static Waiter makeWaiter(Handler handler) {
        boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
        return Waiter{boost::asio::any_completion_handler<Signature>(std::move(handler)), std::move(executor)};
    }

    template <class Handler>
    void initiate(Handler handler) {
        std::unique_lock lock(mutex_);
        if (!queue_.empty()) {
            std::optional<T> value(std::move(queue_.front()));
            queue_.pop_front();
            lock.unlock();
            complete(makeWaiter(std::move(handler)), {}, std::move(value));
            return;
        }
        if (finished_) {
            lock.unlock();
            complete(makeWaiter(std::move(handler)), {}, std::nullopt);
            return;
        }
        waiter_.emplace(makeWaiter(std::move(handler)));
        // The handler's slot is taken from the type-erased waiter: wrapping a handler in
        // any_completion_handler installs a cancellation state of its own into the handler's
        // slot, which would replace a cancellation handler assigned there before.
        auto slot = boost::asio::get_associated_cancellation_slot(waiter_->handler);
        if (slot.is_connected()) {
            std::weak_ptr<EventStream> weak = this->shared_from_this();
            slot.assign([weak](boost::asio::cancellation_type) {
                if (auto self = weak.lock()) {
                    self->cancelWait();
                }
            });
        }
    }

    void cancelWait() {
        std::optional<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (!waiter_) {
                return;
            }
            waiter.emplace(takeWaiter());
        }
        complete(std::move(*waiter), boost::asio::error::operation_aborted, std::nullopt);
    }

    static void complete(Waiter waiter, boost::system::error_code ec, std::optional<T> value) {
        auto executor = std::move(waiter.executor);
        boost::asio::post(executor, [handler = std::move(waiter.handler), ec, value = std::move(value)]() mutable {
            std::move(handler)(ec, std::move(value));
        });
    }

    const Enqueue enqueue_;
    mutable std::mutex mutex_;  // guards queue_, finished_, waiter_
    std::deque<T> queue_;
    bool finished_ = false;
    std::optional<Waiter> waiter_;
};

}  // namespace vantorel
