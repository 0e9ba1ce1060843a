// QtExecutor: an Asio executor whose work runs on a Qt thread's event loop, so the application
// model and its coroutines live on the GUI thread. Work is handed over as a posted QEvent to a
// receiver object; dispatch() from the receiver's own thread runs inline (as with io_context),
// post() and co_spawn always go through the event loop.
//
// Timers and sockets created on this executor are driven by Asio's own service thread for this
// context; their completions are posted here. The network work proper stays on its io_context.
//
// Lifetime: the QtExecutionContext outlives every executor made from it and every object
// created on it; destroy it after the network thread is joined. Work still queued when it goes
// is destroyed without running.
#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <QObject>

#include <memory>
#include <type_traits>
#include <utility>

namespace vantorel {

class QtExecutionContext : public boost::asio::execution_context {
public:
    /// Runs work on the thread `QObject`s created now belong to (the GUI thread in the app).
    QtExecutionContext();
    ~QtExecutionContext();
    QtExecutionContext(const QtExecutionContext&) = delete;
    QtExecutionContext& operator=(const QtExecutionContext&) = delete;

    class executor_type;
    executor_type get_executor() noexcept;

    /// True on the thread whose event loop runs this context's work.
    bool runningInThisThread() const noexcept;

    /// One unit of work in a posted event.
    struct Work {
        virtual ~Work() = default;
        virtual void run() = 0;
    };
    void post(std::unique_ptr<Work> work);

private:
    class Receiver;
    std::unique_ptr<Receiver> receiver_;
};

class QtExecutionContext::executor_type {
public:
    explicit executor_type(QtExecutionContext& context, bool never = false) noexcept
        : context_(&context), never_(never) {}

    QtExecutionContext& query(boost::asio::execution::context_t) const noexcept { return *context_; }
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
        return never_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.never)
                      : boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly);
    }
    static constexpr boost::asio::execution::relationship_t query(boost::asio::execution::relationship_t) noexcept {
        return boost::asio::execution::relationship.fork;
    }
    static constexpr boost::asio::execution::outstanding_work_t query(
        boost::asio::execution::outstanding_work_t) noexcept {
        return boost::asio::execution::outstanding_work.untracked;
    }

    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept {
        return executor_type(*context_, true);
    }
    executor_type require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
        return executor_type(*context_, false);
    }

    template <class F>
    void execute(F&& f) const {
        if (!never_ && context_->runningInThisThread()) {
            std::decay_t<F> local(std::forward<F>(f));
            std::move(local)();
            return;
        }
        struct Holder final : Work {
            explicit Holder(std::decay_t<F>&& g) : function(std::move(g)) {}
            void run() override { std::move(function)(); }
            std::decay_t<F> function;
        };
        context_->post(std::make_unique<Holder>(std::decay_t<F>(std::forward<F>(f))));
    }

    friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
        return a.context_ == b.context_ && a.never_ == b.never_;
    }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return !(a == b); }

private:
    QtExecutionContext* context_;
    bool never_;
};

inline QtExecutionContext::executor_type QtExecutionContext::get_executor() noexcept { return executor_type(*this); }

using QtExecutor = QtExecutionContext::executor_type;

}  // namespace vantorel
