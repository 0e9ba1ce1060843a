/*
 * Moves work onto a Qt thread by wrapping each unit in a custom event and posting it to a receiver
 * object, whose thread's event loop then runs it. The event owns the work, so Qt frees both
 * together after delivery or when the event is removed from the queue.
 */
#include "app/ui/qt/QtExecutor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

static_assert(boost::asio::execution::is_executor<vantorel::QtExecutor>::value);

namespace vantorel {

namespace {

const QEvent::Type workEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class WorkEvent final : public QEvent {
public:
    explicit WorkEvent(std::unique_ptr<QtExecutionContext::Work> work)
        : QEvent(workEventType), work_(std::move(work)) {}
    void run() { work_->run(); }

private:
    std::unique_ptr<QtExecutionContext::Work> work_;
};

}  // namespace

class QtExecutionContext::Receiver final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != workEventType) return QObject::event(event);
        static_cast<WorkEvent*>(event)->run();
        return true;
    }
};

QtExecutionContext::QtExecutionContext() : receiver_(std::make_unique<Receiver>()) {}

// The base class destructor would shut the services down only after receiver_ is gone. Doing it
// here lets them still post to a live receiver, and the events left over are removed last.
QtExecutionContext::~QtExecutionContext() {
    // Services (timers, sockets) first: their pending completions hold executors of this context.
    shutdown();
    destroy();
    QCoreApplication::removePostedEvents(receiver_.get(), workEventType);
}

bool QtExecutionContext::runningInThisThread() const noexcept {
    return QThread::currentThread() == receiver_->thread();
}

void QtExecutionContext::post(std::unique_ptr<Work> work) {
    QCoreApplication::postEvent(receiver_.get(), new WorkEvent(std::move(work)));
}

}  // namespace vantorel
