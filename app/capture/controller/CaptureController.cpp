/*
 * Runs one screen capture at a time as coroutines on the main executor. Choosing, starting and
 * stopping each enter a new phase and keep a weak token of it; after a wait they compare that
 * token with the current phase before touching shared members. A start fetches the shareable
 * content, builds a filter and an output, then starts a stream whose callbacks come back through
 * the same token and the output's identity. Failures end in a stop, except that the first loss
 * through system sound restarts the stream without it. A stop moves the stream out of the members
 * before it waits, so a new start can overlap it.
 */
#include "app/capture/controller/CaptureController.h"

#include "app/capture/CaptureError.h"
#include "app/capture/controller/Suspend.h"
#include "core/models/AudioSource.h"
#include "core/models/ErrorText.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <system_error>

namespace vantorel {

namespace asio = boost::asio;

namespace {

// Wraps the platform's error code as an exception, so a callback can hand it to a waiting
// coroutine, which throws it as std::system_error.
std::exception_ptr streamFailure(std::error_code error) { return std::make_exception_ptr(std::system_error(error)); }

// The position counts from zero and serves only unnamed displays: an unnamed one at position 1
// with 2560 by 1440 pixels reads "Display 2 — 2560 × 1440".
std::string displayItem(const DisplayInfo& display, std::size_t position) {
    std::string name = display.name.empty() ? "Display " + std::to_string(position + 1) : display.name;
    return name + " \u2014 " + std::to_string(display.width) + " \u00d7 " + std::to_string(display.height);
}

using Phase = CaptureController::Phase;

// The transitions of the table in CaptureController.h.
constexpr bool allowedTransition(Phase from, Phase to) {
    switch (from) {
    case Phase::idle:
        return to == Phase::choosing || to == Phase::starting || to == Phase::stopping;
    case Phase::choosing:
        return to == Phase::idle || to == Phase::stopping;
    case Phase::starting:
        return to == Phase::capturing || to == Phase::stopping;
    case Phase::capturing:
        return to == Phase::recovering || to == Phase::stopping;
    case Phase::recovering:
        return to == Phase::capturing || to == Phase::stopping;
    case Phase::stopping:
        // Stopping may follow stopping: a second stop can arrive while the first still waits for
        // its stream, and it takes over the phase.
        return to == Phase::idle || to == Phase::choosing || to == Phase::starting || to == Phase::stopping;
    }
    return false;
}

// Entering one of these makes a new phase; the others continue the current one.
constexpr bool newIdentity(Phase to) { return to == Phase::choosing || to == Phase::starting || to == Phase::stopping; }

}  // namespace

// The controller has to live in a shared pointer, because its operations call shared_from_this and
// its callbacks weak_from_this. The Private tag keeps outside code from constructing one directly,
// while make_shared can still reach the public constructor.
std::shared_ptr<CaptureController> CaptureController::create(asio::any_io_executor mainExecutor,
                                                             std::shared_ptr<ScreenCapturePlatform> platform,
                                                             std::shared_ptr<DisplayChooser> chooser,
                                                             Settings settings) {
    return std::make_shared<CaptureController>(Private{}, std::move(mainExecutor), std::move(platform),
                                               std::move(chooser), std::move(settings));
}

std::shared_ptr<CaptureController> CaptureController::create(asio::any_io_executor mainExecutor,
                                                             std::shared_ptr<ScreenCapturePlatform> platform,
                                                             std::shared_ptr<DisplayChooser> chooser) {
    return create(std::move(mainExecutor), std::move(platform), std::move(chooser), Settings{});
}

CaptureController::CaptureController(Private, asio::any_io_executor mainExecutor,
                                     std::shared_ptr<ScreenCapturePlatform> platform,
                                     std::shared_ptr<DisplayChooser> chooser, Settings settings)
    : main_(std::move(mainExecutor)),
      platform_(std::move(platform)),
      chooser_(std::move(chooser)),
      settings_(std::move(settings)),
      // A task of the controller that throws reports like any other capture failure.
      tasks_(main_, [this](std::exception_ptr error) {
          // onFailure is looked up when the failure happens, so a callback assigned after
          // construction is used and an empty one is skipped.
          if (onFailure) onFailure(error);
      }) {
    // From here on phase_ is not null: phase() dereferences it unchecked, and isCurrent relies on
    // it to reject expired tokens.
    phase_ = std::make_shared<PhaseState>(Phase::idle, main_, [this](std::exception_ptr error) {
        if (onFailure) onFailure(error);
    });
}

CaptureController::PhaseState::PhaseState(Phase kind, const asio::any_io_executor& executor,
                                          TaskGroup::FailureHandler onFailure)
    : kind(kind), tasks(executor, std::move(onFailure)) {}

// Running operations hold a shared pointer to the controller in their coroutine frames, so
// destruction does not cut into one that is still waiting. What remains is to cancel the task
// groups, detach the output and close an open dialog.
CaptureController::~CaptureController() {
    phase_->tasks.cancelAll();
    tasks_.cancelAll();
    if (streamOutput_) streamOutput_->teardown();
    dismissSelection();
    // A stream still running is stopped by its own destructor.
}

StreamConfiguration CaptureController::screenConfiguration(int width, int height) {
    // The tighter side decides and 1.0 prevents enlarging. For 3440 x 1440 the ratios are 0.558
    // and 0.75, so 0.558 applies: the width becomes 1920 and the height 803.7, cut to 803 and then
    // to 802. A 1280 x 720 display keeps its size.
    const double scale = std::min({1920.0 / width, 1080.0 / height, 1.0});
    auto outputSize = [scale](int size) {
        // The small allowance keeps 3440 * (1920 / 3440) at 1920 despite rounding.
        const int scaled = static_cast<int>(std::floor(size * scale + 1e-6));
        // Clearing the lowest bit rounds down to an even number (803 gives 802). A side that
        // scales below 2 is raised to 2, so an extremely flat display does not end up with a size
        // of zero.
        return scaled < 2 ? 2 : scaled & ~1;
    };
    StreamConfiguration configuration;
    configuration.width = outputSize(width);
    configuration.height = outputSize(height);
    // Integer division gives 33,333,333 ns, a fraction under a thirtieth of a second.
    configuration.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    configuration.queueDepth = 3;
    configuration.showsCursor = true;
    return configuration;
}

// phase_ is replaced before the old tasks are cancelled, so whatever reacts to the cancellation
// already sees the new phase. The new state starts with no tasks and with its video-only restart
// unused. The caller may itself be running in a task of the phase being left.
CaptureController::PhaseToken CaptureController::enter(Phase kind) {
    assert(newIdentity(kind) && allowedTransition(phase_->kind, kind));
    // The old phase goes now: its tasks are cancelled, and tokens of it no longer lock to the
    // current phase.
    auto left = std::exchange(phase_, std::make_shared<PhaseState>(kind, main_, [this](std::exception_ptr error) {
        if (onFailure) onFailure(error);
    }));
    left->tasks.cancelAll();
    return phase_;
}

// Tokens stay valid across this call, and so does retriedAudio: going from recovering back to
// capturing does not grant a second restart.
void CaptureController::advance(Phase kind) {
    assert(!newIdentity(kind) && allowedTransition(phase_->kind, kind));
    phase_->kind = kind;
}

// A token whose phase is gone locks to null, which cannot equal phase_, so it counts as stale.
bool CaptureController::isCurrent(const PhaseToken& token) const { return token.lock() == phase_; }

// The task joins whichever phase is current at the moment of the call. A caller acting for a
// particular phase must check its token first, as the callbacks in makeOutput do.
void CaptureController::spawnInPhase(std::function<asio::awaitable<void>()> task) {
    phase_->tasks.spawn([task = std::move(task)]() -> asio::awaitable<void> {
        // Such a task may leave its phase itself (a failure stops capture), which cancels it on
        // the spot: it then runs on to its end, every step finding the phase stale, instead of
        // throwing at its next await. A cancellation while it waits still ends that wait.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await task();
    });
}

bool CaptureController::isCurrentOutput(const std::weak_ptr<CaptureOutput>& output) const {
    auto mine = output.lock();
    // The null test matters after a stop: an expired output and an empty streamOutput_ would
    // otherwise compare equal and pass as current.
    return mine && mine == streamOutput_;
}

asio::awaitable<void> CaptureController::checkToken(const PhaseToken& token) {
    // Read the task's state directly: awaiting another coroutine in a cancelled task throws.
    // (GCC 12 also miscompiles co_await inside || and &&: keep it a statement of its own.)
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // Callers repeat this check after their waits, because a stop or a newer operation can run on
    // the same executor while they are suspended.
    if (!isCurrent(token) || state.cancelled() != asio::cancellation_type::none) throw Cancelled{};
}

// Arguments of co_await expressions are built as named locals first: GCC 12 destroys some
// temporaries of a co_await full-expression twice.
asio::awaitable<ShareableContent> CaptureController::fetchContent() {
    // Turns the callback into something to await. The closure holds the platform itself rather
    // than the controller; a null exception pointer marks success.
    std::function<void(Resume<ShareableContent>)> begin = [platform = platform_](Resume<ShareableContent> resume) {
        platform->shareableContent([resume](std::error_code error, ShareableContent content) {
            resume(error ? streamFailure(error) : nullptr, std::move(content));
        });
    };
    ShareableContent content = co_await suspend<ShareableContent>(main_, std::move(begin));
    co_return content;
}

// Awaits a stream operation that reports through an error code and throws std::system_error if it
// fails. Callers pass closures that refer to their own locals, which works because they await the
// result before those locals go out of scope.
asio::awaitable<void> CaptureController::awaitStream(std::function<void(StreamCompletion)> operation) {
    std::function<void(Resume<Done>)> begin = [operation](Resume<Done> resume) {
        operation([resume](std::error_code error) { resume(error ? streamFailure(error) : nullptr, Done{}); });
    };
    co_await suspend<Done>(main_, std::move(begin));
}

void CaptureController::stopIfCurrent(const PhaseToken& token) {
    // The task goes into tasks_ and not into the phase's group, which stop() cancels on entering
    // its new phase. The token is checked when the task runs, since another operation may have
    // entered a phase between spawning and running.
    tasks_.spawn([weak = weak_from_this(), token]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (self && self->isCurrent(token)) co_await self->stop();
    });
}

asio::awaitable<void> CaptureController::chooseDisplay(std::function<void()> onChooser) {
    auto self = shared_from_this();
    if (phase() != Phase::idle && phase() != Phase::stopping)
        throw CaptureError("Stop sharing before choosing a display.");
    const PhaseToken token = enter(Phase::choosing);

    // X11 has no content picker of the window system: this is the dialog path. A desktop
    // portal picker would be tried here first.
    std::exception_ptr error;
    // The exception is kept and rethrown at the end: the phase must first leave choosing whatever
    // the outcome, and C++ does not allow co_await inside a handler.
    try {
        co_await checkToken(token);
        ShareableContent content = co_await fetchContent();
        co_await checkToken(token);
        if (content.displays.empty()) throw CaptureError("No displays are available.");
        // A single display needs no dialog, so this path works without a chooser or an open
        // window.
        if (content.displays.size() == 1) {
            co_await checkToken(token);
            selectedDisplayID_ = content.displays.front().displayID;
        } else {
            if (onChooser) onChooser();
            const std::uint32_t chosen = co_await presentDisplayChoice(content.displays);
            // The host's answer may arrive after another operation has taken over; the previously
            // selected display then stays as it was.
            co_await checkToken(token);
            selectedDisplayID_ = chosen;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // If a stop or another choice has entered its own phase meanwhile, that operation is
    // responsible for the phase and this one leaves it alone.
    if (isCurrent(token)) advance(Phase::idle);
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // Moving to idle kept the phase's identity, so the token still matches here unless something
    // newer has started.
    if (error && state.cancelled() != asio::cancellation_type::none) stopIfCurrent(token);
    if (error) std::rethrow_exception(error);
}

asio::awaitable<std::uint32_t> CaptureController::presentDisplayChoice(std::vector<DisplayInfo> displays) {
    if (!chooser_ || !chooser_->hasWindow()) throw CaptureError("Open the Vantorel window before choosing a display.");
    DisplayChoice choice;
    // The items keep the order of displays, so the index the dialog returns can be used directly
    // on that list: index 1 selects displays[1].
    for (std::size_t i = 0; i < displays.size(); ++i) choice.items.push_back(displayItem(displays[i], i));
    // Each dialog gets its own number, starting at 1. If dialog 1 was replaced by dialog 2, a late
    // answer from dialog 1 finds displayAlert_ at 2 and is dropped.
    const std::uint64_t presentation = ++presentations_;
    std::weak_ptr<CaptureController> weak = weak_from_this();

    std::function<void(Resume<std::uint32_t>)> begin = [&, weak, presentation](Resume<std::uint32_t> resume) {
        // Both members are set before the dialog is presented, so an answer given during present()
        // already finds them.
        displayAlert_ = presentation;
        displayContinuation_ = resume;
        // The answer callback copies the list and holds the controller weakly, because the dialog
        // may call it after this coroutine has ended.
        chooser_->present(choice, [weak, presentation, displays](std::optional<std::size_t> index) {
            auto self = weak.lock();
            if (!self || self->displayAlert_ != presentation) return;
            self->displayAlert_.reset();
            // Taking the continuation out before calling it ensures that the wait is resumed at
            // most once, even if dismissSelection runs as a consequence.
            auto continuation = std::exchange(self->displayContinuation_, nullptr);
            if (!continuation) return;
            // Closing the dialog without a choice and an index beyond the list both end the wait
            // with Cancelled.
            if (index && *index < displays.size())
                continuation(nullptr, displays[*index].displayID);
            else
                continuation(std::make_exception_ptr(Cancelled{}), 0);
        });
    };
    const std::uint32_t chosen = co_await suspend<std::uint32_t>(main_, std::move(begin));
    co_return chosen;
}

// Ends a pending choice with Cancelled, and does nothing when none is open. displayAlert_ is
// cleared before dismiss(), so an answer the chooser sends while closing no longer matches and is
// ignored.
void CaptureController::dismissSelection() {
    if (auto continuation = std::exchange(displayContinuation_, nullptr))
        continuation(std::make_exception_ptr(Cancelled{}), 0);
    if (displayAlert_) {
        displayAlert_.reset();
        if (chooser_) chooser_->dismiss();
    }
}

std::shared_ptr<CaptureOutput> CaptureController::makeOutput(const PhaseToken& token) {
    // The callbacks are made before the output: they learn which output they belong to once
    // it exists (before its stream can call them).
    auto revision = std::make_shared<std::weak_ptr<CaptureOutput>>();
    // The callbacks are handed to the output, so they refer back to it and to the controller
    // weakly; strong pointers could keep these objects alive through each other.
    std::weak_ptr<CaptureController> weak = weak_from_this();
    asio::any_io_executor main = main_;

    // A frame of an older phase or a replaced output is dropped here. The local shared pointer
    // keeps the controller alive while onVideo is awaited.
    auto video = [weak, token, revision](Bytes bytes, ContinuousClock::time_point instant) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self || !self->isCurrent(token) || !self->isCurrentOutput(*revision) || !self->onVideo) co_return;
        co_await self->onVideo(std::move(bytes), instant);
    };
    // The report is posted to the main executor because phase state may be touched only there. The
    // token is checked before spawning, so the task joins the right phase; the output is checked
    // once the task runs, since it may have been replaced in between.
    auto audioStreamFailure = [weak, token, revision, main](std::string message) {
        asio::post(main, [weak, token, revision, message = std::move(message)] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token)) return;
            self->spawnInPhase([weak, token, revision, message]() -> asio::awaitable<void> {
                auto self = weak.lock();
                if (self && self->isCurrentOutput(*revision)) co_await self->recoverVideoOnly(message, token);
            });
        });
    };
    // Takes the same two-step route as the sound failure above, but ends the capture instead of
    // restarting it.
    auto failure = [weak, token, revision, main](std::exception_ptr error) {
        asio::post(main, [weak, token, revision, error] {
            auto self = weak.lock();
            if (!self || !self->isCurrent(token)) return;
            self->spawnInPhase([weak, token, revision, error]() -> asio::awaitable<void> {
                auto self = weak.lock();
                if (self && self->isCurrentOutput(*revision)) co_await self->fail(error, token);
            });
        });
    };
    // Works on a copy: a sink or steering object set on the controller replaces the configured one
    // for this output, and a later change takes effect with the next output.
    CaptureOutput::Settings settings = settings_.output;
    if (videoSink) settings.directVideo = videoSink;
    if (videoSteering) settings.steering = videoSteering;
    auto output = CaptureOutput::create(main_, std::move(video), std::move(audioStreamFailure), std::move(failure),
                                        std::move(settings));
    *revision = output;
    return output;
}

// The host hears of the error before stop() clears the state. The arguments are taken by value
// because the coroutine needs them beyond its caller's scope.
asio::awaitable<void> CaptureController::fail(std::exception_ptr error, PhaseToken token) {
    auto self = shared_from_this();
    if (!isCurrent(token)) co_return;
    if (onFailure) onFailure(error);
    co_await stop();
}

void CaptureController::setPrivateWindows(std::vector<std::uint32_t> windows) {
    // The content filter shares this object, so a running stream gets the new list without a new
    // filter.
    privateWindows_->set(std::move(windows));
}

asio::awaitable<void> CaptureController::start(std::function<asio::awaitable<void>()> screenStarted) {
    auto self = shared_from_this();
    // Starting during a stop is allowed: that stop has already moved its stream into a local, so
    // the two do not compete for stream_.
    if (phase() != Phase::idle && phase() != Phase::stopping)
        throw CaptureError("Screen capture is already starting or running.");
    if (!selectedDisplayID_) throw CaptureError("Choose a display first.");
    const PhaseToken token = enter(Phase::starting);

    std::exception_ptr error;
    try {
        co_await checkToken(token);
        ShareableContent content = co_await fetchContent();
        co_await checkToken(token);

        // The list was fetched anew for this start, so a display unplugged since it was chosen is
        // noticed here.
        auto display = std::find_if(content.displays.begin(), content.displays.end(),
                                    [&](const DisplayInfo& d) { return d.displayID == *selectedDisplayID_; });
        if (display == content.displays.end()) throw CaptureError("The selected display was disconnected.");
        // Finds this process among the listed applications so its windows can be left out. If it
        // is not listed, the start fails rather than showing them.
        const pid_t ownProcess = getpid();
        auto application = std::find_if(content.applications.begin(), content.applications.end(),
                                        [&](const ApplicationInfo& a) { return a.processID == ownProcess; });
        if (application == content.applications.end())
            throw CaptureError("Could not exclude Vantorel windows from screen capture.");

        // The filter and, below, the configuration are kept as members because recoverVideoOnly
        // builds its replacement stream from them.
        contentFilter_ = ContentFilter{*display, {*application}, privateWindows_};
        auto output = makeOutput(token);
        // Set before the stream exists, so that its first frames pass the isCurrentOutput check.
        streamOutput_ = output;
        StreamConfiguration configuration = screenConfiguration(display->width, display->height);
        configuration.capturesAudio = false;
        configuration.sampleRate = 48000;
        configuration.channelCount = 2;
        configuration_ = configuration;

        auto stream = platform_->makeStream(*contentFilter_, configuration, output);
        // If adding the output fails, the stream is still a local and is destroyed with it;
        // stream_ stays empty for the stop that follows.
        if (auto added = stream->addScreenOutput(output)) throw std::system_error(added);
        // After the wait below this pointer is only compared, because a stop may have taken and
        // destroyed the stream by then.
        ScreenStream* started = stream.get();
        stream_ = std::move(stream);
        std::function<void(StreamCompletion)> startCapture = [started](StreamCompletion done) {
            started->startCapture(std::move(done));
        };
        co_await awaitStream(std::move(startCapture));

        // The state is read here instead of calling checkToken, which would throw before the new
        // stream had been released.
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (!isCurrent(token) || state.cancelled() != asio::cancellation_type::none) {
            // Superseded while the stream was starting: release what this start made, unless a
            // stop took it already.
            output->teardown();
            if (stream_.get() == started) {
                auto own = std::move(stream_);
                std::function<void(StreamCompletion)> stopCapture = [&own](StreamCompletion done) {
                    own->stopCapture(std::move(done));
                };
                try {
                    co_await awaitStream(std::move(stopCapture));
                } catch (...) {}
            }
            throw Cancelled{};
        }
        // If this callback throws, the start fails like any other step and the stream is stopped.
        if (screenStarted) co_await screenStarted();
        co_await checkToken(token);
        output->enableFailures();
    } catch (...) {
        error = std::current_exception();
    }
    // When a newer operation has taken over, the members belong to it and calling stop() here
    // would end its work.
    if (error && isCurrent(token)) {
        // The start has failed or was cancelled; the stop must run all the same.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await stop();
    }
    // Reached with a matching token only on success: after a failure, stop() has entered a phase
    // of its own, or a newer operation already had.
    if (isCurrent(token)) advance(Phase::capturing);
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (error && state.cancelled() != asio::cancellation_type::none) stopIfCurrent(token);
    if (error) std::rethrow_exception(error);
}

asio::awaitable<void> CaptureController::stop() {
    auto self = shared_from_this();
    // Stopping must finish even inside a cancelled task.
    const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);

    const PhaseToken token = enter(Phase::stopping);
    // From here to the wait below nothing suspends, so an operation that overlaps this stop finds
    // the members already cleared.
    systemEnabled_ = false;
    microphoneEnabled_ = false;
    audioOutput_.reset();
    auto stream = std::move(stream_);
    configuration_.reset();
    contentFilter_.reset();
    if (auto output = std::exchange(streamOutput_, nullptr)) output->teardown();
    if (auto delivery = std::exchange(delivery_, nullptr)) delivery->deactivate();
    if (auto microphone = std::exchange(microphone_, nullptr)) microphone->stop();
    dismissSelection();
    if (stream) {
        std::function<void(StreamCompletion)> stopCapture = [&stream](StreamCompletion done) {
            stream->stopCapture(std::move(done));
        };
        try {
            co_await awaitStream(std::move(stopCapture));
        } catch (...) {
            // A stop error changes nothing: the stream is released either way.
        }
    }
    // A start or choice that took over while the stream was closing keeps its phase.
    if (isCurrent(token)) advance(Phase::idle);
    co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
}

asio::awaitable<void> CaptureController::recoverVideoOnly(std::string message, PhaseToken token) {
    auto self = shared_from_this();
    // A repeated report that arrives while recovering ends here, as does one that comes after a
    // stop.
    if (!isCurrent(token) || phase() != Phase::capturing || !stream_ || !configuration_ || !contentFilter_) co_return;
    // One restart is allowed per capture run: the first sound failure restarts the stream, a
    // second one is reported and stops it.
    if (phase_->retriedAudio) {
        if (onFailure) onFailure(std::make_exception_ptr(CaptureError(message)));
        co_await stop();
        co_return;
    }
    phase_->retriedAudio = true;
    advance(Phase::recovering);
    // Remembered before the flag is cleared, since the host is told about lost sound only if it
    // had been switched on.
    const bool systemWanted = systemEnabled_;
    systemEnabled_ = false;
    if (streamOutput_) streamOutput_->teardown();
    audioOutput_.reset();
    // The delivery itself stays, because the microphone may still be using it; only the queued
    // system sound is removed.
    if (delivery_) delivery_->removePackets(rawValue(AudioSource::system));
    configuration_->capturesAudio = false;
    // The token does not change during recovery, so a new output is what makes late callbacks of
    // the old stream stale.
    auto output = makeOutput(token);
    streamOutput_ = output;
    if (systemWanted && onAudioFailure) onAudioFailure(std::uint8_t{0}, message);

    auto old = std::move(stream_);
    std::function<void(StreamCompletion)> stopOld = [&old](StreamCompletion done) {
        old->stopCapture(std::move(done));
    };
    try {
        co_await awaitStream(std::move(stopOld));
    } catch (...) {}
    old.reset();
    // A stop during the wait resets the filter and configuration that are dereferenced next, so
    // this check has to come first.
    if (!isCurrent(token) || streamOutput_ != output) co_return;

    auto stream = platform_->makeStream(*contentFilter_, *configuration_, output);
    ScreenStream* started = stream.get();
    stream_ = std::move(stream);
    std::exception_ptr error;
    try {
        if (auto added = started->addScreenOutput(output)) throw std::system_error(added);
        std::function<void(StreamCompletion)> startCapture = [started](StreamCompletion done) {
            started->startCapture(std::move(done));
        };
        co_await awaitStream(std::move(startCapture));
    } catch (...) {
        error = std::current_exception();
    }
    // The token alone would not show that the output was replaced within the same phase, so both
    // are compared.
    const bool current = isCurrent(token) && streamOutput_ == output;
    if (!error) {
        if (current) {
            advance(Phase::capturing);
            output->enableFailures();
        } else {
            output->teardown();
            // A stop that ran during the wait has already taken the stream; it is stopped here
            // only if it is still the one this restart made.
            if (stream_.get() == started) {
                auto own = std::move(stream_);
                std::function<void(StreamCompletion)> stopCapture = [&own](StreamCompletion done) {
                    own->stopCapture(std::move(done));
                };
                try {
                    co_await awaitStream(std::move(stopCapture));
                } catch (...) {}
            }
        }
        co_return;
    }
    // Whatever took over has dealt with the stream, so its error is not reported. Otherwise
    // stream_ still holds the failed stream and the stop below releases it.
    if (!current) co_return;
    if (onFailure) onFailure(error);
    co_await stop();
}

}  // namespace vantorel
