/*
 * Moves calls onto the strand of a ConnectionActor, which does the real work. Awaitable operations
 * go through awaitOn, wrapped in a coroutine that holds a shared pointer to the actor, so work
 * under way does not depend on this object. Encoded media can instead be posted without waiting
 * for a result. Posted video first passes an atomic counter shared with the posted handlers, which
 * limits how many units wait for the strand and remembers when one was refused.
 */
#include "core/connection/HostConnection.h"

#include "core/async/AwaitOn.h"
#include "core/connection/ConnectionActor.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>

namespace vantorel {

namespace asio = boost::asio;

HostConnection::HostConnection(asio::any_io_executor networkExecutor, std::string_view server,
                               ConnectionOptions options)
    : events_(std::make_shared<EventStream<HostEvent>>(&HostEvent::enqueue)),
      videoHandOff_(std::make_shared<VideoHandOff>()) {
    // Parsed before the actor is made, so an address that throws leaves no actor behind, and the
    // destructor, which uses actor_ unchecked, does not run.
    ServerAddress address(server);
    actor_ = std::make_shared<ConnectionActor>(asio::make_strand(std::move(networkExecutor)), std::move(address),
                                               std::move(options), events_);
}

HostConnection::~HostConnection() {
    // Runs at once when the destructor is already on the strand, otherwise it is queued there. The
    // captured pointer keeps the actor alive until shutdown() has run.
    asio::dispatch(actor_->strand(), [actor = actor_] { actor->shutdown(); });
}

namespace {

// Free coroutines with by-value parameters only: each keeps the actor alive and
// runs on the strand it was spawned onto. (No coroutine lambdas with captures here:
// GCC 12 mis-handles init-captures taken from coroutine parameters.)
template <class T>
asio::awaitable<T> holding(std::shared_ptr<ConnectionActor> actor, asio::awaitable<T> operation) {
    auto keep = std::move(actor);
    if constexpr (std::is_void_v<T>) {
        co_await std::move(operation);
    } else {
        co_return co_await std::move(operation);
    }
}

// actor->start() is called without co_await, so this wrapper gives awaitOn something to run on the
// strand. Called directly, it would touch the actor on the caller's thread.
asio::awaitable<void> startOn(std::shared_ptr<ConnectionActor> actor, std::optional<std::string> token) {
    actor->start(std::move(token));
    co_return;
}

asio::awaitable<void> cancelOn(std::shared_ptr<ConnectionActor> actor) {
    actor->cancel();
    co_return;
}

}  // namespace

// Not a coroutine itself: the actor pointer is copied into holding() during the call, so the
// returned awaitable carries the actor and not this object.
template <class T>
asio::awaitable<T> HostConnection::onStrand(asio::awaitable<T> operation) {
    return awaitOn(actor_->strand(), holding(actor_, std::move(operation)));
}

asio::awaitable<void> HostConnection::start(std::string deviceToken) {
    return awaitOn(actor_->strand(), startOn(actor_, std::move(deviceToken)));
}

asio::awaitable<void> HostConnection::start() {
    return awaitOn(actor_->strand(), startOn(actor_, std::nullopt));
}

asio::awaitable<std::string> HostConnection::sendMessage(std::string text, MessageKind kind) {
    return onStrand(actor_->sendMessage(std::move(text), kind));
}

asio::awaitable<void> HostConnection::setControl(bool granted) { return onStrand(actor_->setControl(granted)); }

asio::awaitable<AudioAvailability> HostConnection::setSharing(bool systemAudio, bool microphone, std::string revision) {
    return onStrand(actor_->setSharing(systemAudio, microphone, std::move(revision)));
}

asio::awaitable<std::optional<std::int64_t>> HostConnection::beginCaptureAttempt() {
    return onStrand(actor_->beginCaptureAttempt());
}

asio::awaitable<void> HostConnection::reportCapture(CaptureStartResult result, std::int64_t attempt) {
    return onStrand(actor_->reportCapture(result, attempt));
}

asio::awaitable<void> HostConnection::audioFailed(std::optional<AudioSource> source, std::string message,
                                                  std::optional<std::string> revision) {
    return onStrand(actor_->audioFailed(source, std::move(message), std::move(revision)));
}

// Video units on their way from the encoder thread to the strand.
struct HostConnection::VideoHandOff {
    // Raised by the submitting thread, lowered on the strand or on refusal, so it can read above
    // the limit for a moment while a unit is being refused.
    std::atomic<int> waiting{0};
    // A unit was dropped; the next one handed over restarts the video.
    std::atomic<bool> gap{false};
    std::atomic<std::uint64_t> dropped{0};
};

void HostConnection::submitVideo(Bytes payload, ContinuousClock::time_point capturedAt) {
    auto handOff = videoHandOff_;
    // The place is taken before the test, so two threads cannot both get the last one. With a
    // limit of 8, a call that reads 7 becomes the eighth waiting unit; one that reads 8 gives its
    // place back and is dropped.
    if (handOff->waiting.fetch_add(1) >= maxVideoHandOffs) {
        handOff->waiting.fetch_sub(1);
        handOff->gap.store(true);
        handOff->dropped.fetch_add(1);
        // The encoder's next frame must not depend on the one lost here.
        actor_->steering()->requestKeyFrame();
        return;
    }
    // The first unit handed over after a drop carries the gap with it.
    const bool afterGap = handOff->gap.exchange(false);
    // The handler shares ownership of the counters and the actor, so it can still run after the
    // HostConnection is destroyed.
    asio::post(actor_->strand(), [actor = actor_, handOff = std::move(handOff), payload = std::move(payload),
                                  capturedAt, afterGap]() mutable {
        // Freed before the actor takes the unit, so the limit covers the wait for the strand and
        // not what the actor does with it.
        handOff->waiting.fetch_sub(1);
        actor->submitVideo(std::move(payload), capturedAt, afterGap);
    });
}

std::uint64_t HostConnection::droppedVideoHandOffs() const { return videoHandOff_->dropped.load(); }

int HostConnection::waitingVideoHandOffs() const { return videoHandOff_->waiting.load(); }

void HostConnection::submitAudio(Bytes payload, std::optional<std::string> revision,
                                 ContinuousClock::time_point capturedAt) {
    asio::post(actor_->strand(),
               [actor = actor_, payload = std::move(payload), revision = std::move(revision), capturedAt]() mutable {
                   actor->submitAudio(std::move(payload), revision, capturedAt);
               });
}

namespace {

// The by-value parameters keep the packet in the coroutine frame until the strand gets to it.
// Completion means submitAudio has returned, not that the packet was sent.
asio::awaitable<void> deliverAudioOn(std::shared_ptr<ConnectionActor> actor, Bytes payload,
                                     std::optional<std::string> revision, ContinuousClock::time_point capturedAt) {
    actor->submitAudio(std::move(payload), revision, capturedAt);
    co_return;
}

}  // namespace

asio::awaitable<void> HostConnection::deliverAudio(Bytes payload, std::optional<std::string> revision,
                                                   ContinuousClock::time_point capturedAt) {
    return awaitOn(actor_->strand(), deliverAudioOn(actor_, std::move(payload), std::move(revision), capturedAt));
}

std::shared_ptr<VideoSteering> HostConnection::videoSteering() const { return actor_->steering(); }

asio::awaitable<std::string> HostConnection::exchangeDeviceCode(std::string code, std::string verifier) {
    return onStrand(actor_->exchangeDeviceCode(std::move(code), std::move(verifier)));
}

asio::awaitable<std::optional<DesktopAccount>> HostConnection::account(std::string token) {
    return onStrand(actor_->account(std::move(token)));
}

asio::awaitable<bool> HostConnection::end() { return onStrand(actor_->end()); }

asio::awaitable<void> HostConnection::cancel() {
    return awaitOn(actor_->strand(), cancelOn(actor_));
}

asio::awaitable<void> HostConnection::pause() { return onStrand(actor_->pause()); }

}  // namespace vantorel
