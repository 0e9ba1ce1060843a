#include "app/capture/controller/CaptureController.h"

#include "app/capture/CaptureError.h"
#include "app/capture/controller/Suspend.h"
#include "core/models/AudioSource.h"
#include "core/models/ErrorText.h"
#include "core/models/Uuid.h"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <system_error>

namespace vantorel {

namespace asio = boost::asio;

namespace {

std::exception_ptr streamFailure(std::error_code error) { return std::make_exception_ptr(std::system_error(error)); }

std::string displayItem(const DisplayInfo& display, std::size_t position) {
    std::string name = display.name.empty() ? "Display " + std::to_string(position + 1) : display.name;
    return name + " \u2014 " + std::to_string(display.width) + " \u00d7 " + std::to_string(display.height);
}

}  // namespace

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
      generation_(newUuid()),
      streamRevision_(newUuid()),
      // A task of the controller that throws reports like any other capture failure.
      tasks_(main_, [this](std::exception_ptr error) {
          if (onFailure) onFailure(error);
      }) {}

CaptureController::~CaptureController() {
    tasks_.cancelAll();
    if (streamOutput_) streamOutput_->teardown();
    dismissSelection();
    // A stream still running is stopped by its own destructor.
}

StreamConfiguration CaptureController::screenConfiguration(int width, int height) {
    const double scale = std::min({1920.0 / width, 1080.0 / height, 1.0});
    auto outputSize = [scale](int size) {
        // The small allowance keeps 3440 * (1920 / 3440) at 1920 despite rounding.
        const int scaled = static_cast<int>(std::floor(size * scale + 1e-6));
        return scaled < 2 ? 2 : scaled & ~1;
    };
    StreamConfiguration configuration;
    configuration.width = outputSize(width);
    configuration.height = outputSize(height);
    configuration.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);
    configuration.queueDepth = 3;
    configuration.showsCursor = true;
    return configuration;
}

asio::awaitable<void> CaptureController::checkToken(const std::string& token) {
    // Read the task's state directly: awaiting another coroutine in a cancelled task throws.
    // (GCC 12 also miscompiles co_await inside || and &&: keep it a statement of its own.)
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (generation_ != token || state.cancelled() != asio::cancellation_type::none) throw Cancelled{};
}

// Arguments of co_await expressions are built as named locals first: GCC 12 destroys some
// temporaries of a co_await full-expression twice.
asio::awaitable<ShareableContent> CaptureController::fetchContent() {
    std::function<void(Resume<ShareableContent>)> begin = [platform = platform_](Resume<ShareableContent> resume) {
        platform->shareableContent([resume](std::error_code error, ShareableContent content) {
            resume(error ? streamFailure(error) : nullptr, std::move(content));
        });
    };
    ShareableContent content = co_await suspend<ShareableContent>(main_, std::move(begin));
    co_return content;
}

asio::awaitable<void> CaptureController::awaitStream(std::function<void(StreamCompletion)> operation) {
    std::function<void(Resume<Done>)> begin = [operation](Resume<Done> resume) {
        operation([resume](std::error_code error) { resume(error ? streamFailure(error) : nullptr, Done{}); });
    };
    co_await suspend<Done>(main_, std::move(begin));
}

void CaptureController::stopIfCurrent(const std::string& token) {
    tasks_.spawn([weak = weak_from_this(), token]() -> asio::awaitable<void> {
        auto self = weak.lock();
        if (self && self->generation_ == token) co_await self->stop();
    });
}

asio::awaitable<void> CaptureController::chooseDisplay(std::function<void()> onChooser) {
    auto self = shared_from_this();
    if (choosing_ || starting_ || stream_) throw CaptureError("Stop sharing before choosing a display.");
    choosing_ = true;
    generation_ = newUuid();
    const std::string token = generation_;

    // X11 has no content picker of the window system: this is the dialog path. A desktop
    // portal picker would be tried here first.
    std::exception_ptr error;
    try {
        co_await checkToken(token);
        ShareableContent content = co_await fetchContent();
        co_await checkToken(token);
        if (content.displays.empty()) throw CaptureError("No displays are available.");
        if (content.displays.size() == 1) {
            co_await checkToken(token);
            selectedDisplayID_ = content.displays.front().displayID;
        } else {
            if (onChooser) onChooser();
            const std::uint32_t chosen = co_await presentDisplayChoice(content.displays);
            co_await checkToken(token);
            selectedDisplayID_ = chosen;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (generation_ == token) choosing_ = false;
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (error && state.cancelled() != asio::cancellation_type::none) stopIfCurrent(token);
    if (error) std::rethrow_exception(error);
}

asio::awaitable<std::uint32_t> CaptureController::presentDisplayChoice(std::vector<DisplayInfo> displays) {
    if (!chooser_ || !chooser_->hasWindow()) throw CaptureError("Open the Vantorel window before choosing a display.");
    DisplayChoice choice;
    for (std::size_t i = 0; i < displays.size(); ++i) choice.items.push_back(displayItem(displays[i], i));
    const std::uint64_t presentation = ++presentations_;
    std::weak_ptr<CaptureController> weak = weak_from_this();

    std::function<void(Resume<std::uint32_t>)> begin = [&, weak, presentation](Resume<std::uint32_t> resume) {
        displayAlert_ = presentation;
        displayContinuation_ = resume;
        chooser_->present(choice, [weak, presentation, displays](std::optional<std::size_t> index) {
            auto self = weak.lock();
            if (!self || self->displayAlert_ != presentation) return;
            self->displayAlert_.reset();
            auto continuation = std::exchange(self->displayContinuation_, nullptr);
            if (!continuation) return;
            if (index && *index < displays.size())
                continuation(nullptr, displays[*index].displayID);
            else
                continuation(std::make_exception_ptr(Cancelled{}), 0);
        });
    };
    const std::uint32_t chosen = co_await suspend<std::uint32_t>(main_, std::move(begin));
    co_return chosen;
}

void CaptureController::dismissSelection() {
    if (auto continuation = std::exchange(displayContinuation_, nullptr))
        continuation(std::make_exception_ptr(Cancelled{}), 0);
    if (displayAlert_) {
        displayAlert_.reset();
        if (chooser_) chooser_->dismiss();
    }
}

std::shared_ptr<CaptureOutput> CaptureController::makeOutput(const std::string& token) {
    streamRevision_ = newUuid();
    const std::string revision = streamRevision_;
    std::weak_ptr<CaptureController> weak = weak_from_this();
    asio::any_io_executor main = main_;

    auto video = [weak, token, revision](Bytes bytes, ContinuousClock::time_point instant) -> asio::awaitable<void> {
        auto self = weak.lock();
        if (!self || self->generation_ != token || self->streamRevision_ != revision || !self->onVideo) co_return;
        co_await self->onVideo(std::move(bytes), instant);
    };
    auto audioStreamFailure = [weak, token, revision, main](std::string message) {
        asio::post(main, [weak, token, revision, message = std::move(message)] {
            auto self = weak.lock();
            if (!self) return;
            self->tasks_.spawn([weak, token, revision, message]() -> asio::awaitable<void> {
                auto self = weak.lock();
                if (self && self->streamRevision_ == revision) co_await self->recoverVideoOnly(message, token);
            });
        });
    };
    auto failure = [weak, token, revision, main](std::exception_ptr error) {
        asio::post(main, [weak, token, revision, error] {
            auto self = weak.lock();
            if (!self) return;
            self->tasks_.spawn([weak, token, revision, error]() -> asio::awaitable<void> {
                auto self = weak.lock();
                if (self && self->streamRevision_ == revision) co_await self->fail(error, token);
            });
        });
    };
    CaptureOutput::Settings output = settings_.output;
    if (videoSink) output.directVideo = videoSink;
    if (videoSteering) output.steering = videoSteering;
    return CaptureOutput::create(main_, std::move(video), std::move(audioStreamFailure), std::move(failure),
                                 std::move(output));
}

asio::awaitable<void> CaptureController::fail(std::exception_ptr error, std::string token) {
    auto self = shared_from_this();
    if (generation_ != token) co_return;
    if (onFailure) onFailure(error);
    co_await stop();
}

asio::awaitable<void> CaptureController::start(std::function<asio::awaitable<void>()> screenStarted) {
    auto self = shared_from_this();
    if (starting_ || choosing_ || stream_) throw CaptureError("Screen capture is already starting or running.");
    if (!selectedDisplayID_) throw CaptureError("Choose a display first.");
    starting_ = true;
    retriedAudio_ = false;
    generation_ = newUuid();
    const std::string token = generation_;

    std::exception_ptr error;
    try {
        co_await checkToken(token);
        ShareableContent content = co_await fetchContent();
        co_await checkToken(token);

        auto display = std::find_if(content.displays.begin(), content.displays.end(),
                                    [&](const DisplayInfo& d) { return d.displayID == *selectedDisplayID_; });
        if (display == content.displays.end()) throw CaptureError("The selected display was disconnected.");
        const pid_t ownProcess = getpid();
        auto application = std::find_if(content.applications.begin(), content.applications.end(),
                                        [&](const ApplicationInfo& a) { return a.processID == ownProcess; });
        if (application == content.applications.end())
            throw CaptureError("Could not exclude Vantorel windows from screen capture.");

        contentFilter_ = ContentFilter{*display, {*application}};
        auto output = makeOutput(token);
        streamOutput_ = output;
        StreamConfiguration configuration = screenConfiguration(display->width, display->height);
        configuration.capturesAudio = false;
        configuration.sampleRate = 48000;
        configuration.channelCount = 2;
        configuration_ = configuration;

        auto stream = platform_->makeStream(*contentFilter_, configuration, output);
        if (auto added = stream->addScreenOutput(output)) throw std::system_error(added);
        ScreenStream* started = stream.get();
        stream_ = std::move(stream);
        std::function<void(StreamCompletion)> startCapture = [started](StreamCompletion done) {
            started->startCapture(std::move(done));
        };
        co_await awaitStream(std::move(startCapture));

        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (generation_ != token || state.cancelled() != asio::cancellation_type::none) {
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
        if (screenStarted) co_await screenStarted();
        co_await checkToken(token);
        output->enableFailures();
    } catch (...) {
        error = std::current_exception();
    }
    if (error && generation_ == token) {
        // The start has failed or was cancelled; the stop must run all the same.
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await stop();
    }
    if (generation_ == token) starting_ = false;
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (error && state.cancelled() != asio::cancellation_type::none) stopIfCurrent(token);
    if (error) std::rethrow_exception(error);
}

asio::awaitable<void> CaptureController::stop() {
    auto self = shared_from_this();
    // Stopping must finish even inside a cancelled task.
    const bool throwIfCancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);

    generation_ = newUuid();
    choosing_ = false;
    starting_ = false;
    systemEnabled_ = false;
    microphoneEnabled_ = false;
    audioOutput_.reset();
    auto stream = std::move(stream_);
    configuration_.reset();
    contentFilter_.reset();
    recoveringAudio_ = false;
    streamRevision_ = newUuid();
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
    co_await asio::this_coro::throw_if_cancelled(throwIfCancelled);
}

asio::awaitable<void> CaptureController::recoverVideoOnly(std::string message, std::string token) {
    auto self = shared_from_this();
    if (generation_ != token || recoveringAudio_ || !stream_ || !configuration_ || !contentFilter_) co_return;
    if (retriedAudio_) {
        if (generation_ == token) {
            if (onFailure) onFailure(std::make_exception_ptr(CaptureError(message)));
            co_await stop();
        }
        co_return;
    }
    retriedAudio_ = true;
    recoveringAudio_ = true;
    const bool systemWanted = systemEnabled_;
    systemEnabled_ = false;
    if (streamOutput_) streamOutput_->teardown();
    audioOutput_.reset();
    if (delivery_) delivery_->removePackets(rawValue(AudioSource::system));
    configuration_->capturesAudio = false;
    auto output = makeOutput(token);
    streamOutput_ = output;
    const std::string revision = streamRevision_;
    if (systemWanted && onAudioFailure) onAudioFailure(std::uint8_t{0}, message);

    auto old = std::move(stream_);
    std::function<void(StreamCompletion)> stopOld = [&old](StreamCompletion done) {
        old->stopCapture(std::move(done));
    };
    try {
        co_await awaitStream(std::move(stopOld));
    } catch (...) {}
    old.reset();
    if (generation_ != token || streamRevision_ != revision) co_return;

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
    const bool current = generation_ == token && streamRevision_ == revision;
    if (!error) {
        if (current) {
            recoveringAudio_ = false;
            output->enableFailures();
        } else {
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
        }
        co_return;
    }
    if (!current) co_return;
    recoveringAudio_ = false;
    if (generation_ == token) {
        if (onFailure) onFailure(error);
        co_await stop();
    }
}

}  // namespace vantorel
