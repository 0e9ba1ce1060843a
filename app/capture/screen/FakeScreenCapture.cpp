/*
 * Simulates a screen capture platform whose answers and timing a test controls. makeStream creates
 * a shared state object, keeps one reference in the platform and gives the code under test a
 * handle that forwards to it. Calls on the handle are recorded in that state and answered with its
 * preset results, either at once or, for a held start or stop, when the test releases them. In the
 * other direction the test pushes samples and errors through the state to the registered output
 * and delegate.
 */
#include "app/capture/screen/FakeScreenCapture.h"

#include "app/capture/screen/StreamError.h"

#include <algorithm>

namespace vantorel {

// The ScreenStream handed to the code under test; the state stays with the fake platform.
class FakeStreamHandle final : public ScreenStream {
public:
    explicit FakeStreamHandle(std::shared_ptr<FakeScreenStream> stream) : s_(std::move(stream)) {}
    ~FakeStreamHandle() override { s_->destroyed = true; }

    // The preset error wins over the check for a second screen output, and in both cases the
    // output already registered stays.
    std::error_code addScreenOutput(std::shared_ptr<ScreenSampleOutput> output) override {
        if (s_->addOutputResult) return s_->addOutputResult;
        if (s_->screenOutput) return make_error_code(StreamError::alreadyRunning);
        s_->screenOutput = std::move(output);
        return {};
    }
    std::error_code addAudioOutput(std::shared_ptr<AudioSampleOutput> output) override {
        if (s_->addOutputResult) return s_->addOutputResult;
        s_->audioOutputs.push_back(std::move(output));
        return {};
    }
    std::error_code removeAudioOutput(const std::shared_ptr<AudioSampleOutput>& output) override {
        auto it = std::find(s_->audioOutputs.begin(), s_->audioOutputs.end(), output);
        if (it == s_->audioOutputs.end()) return make_error_code(StreamError::notRunning);
        s_->audioOutputs.erase(it);
        return {};
    }
    void startCapture(StreamCompletion completion) override {
        ++s_->startCount;
        // A held start counts as requested but leaves running unchanged until completeStart
        // decides the outcome.
        if (s_->holdStart) {
            s_->pendingStart_ = std::move(completion);
            return;
        }
        s_->running = !s_->startResult;
        completion(s_->startResult);
    }
    void stopCapture(StreamCompletion completion) override {
        ++s_->stopCount;
        // Unlike a held start, a held stop takes effect on running immediately; only the answer
        // waits.
        s_->running = false;
        if (s_->holdStop) {
            s_->pendingStop_ = std::move(completion);
            return;
        }
        completion({});
    }
    void updateConfiguration(const StreamConfiguration& configuration, StreamCompletion completion) override {
        // Refused updates are recorded too, so updates lists what was asked for while
        // configuration holds what was last accepted.
        s_->updates.push_back(configuration);
        if (!s_->updateResult) s_->configuration = configuration;
        completion(s_->updateResult);
    }

private:
    std::shared_ptr<FakeScreenStream> s_;
};

void FakeScreenStream::emit(const ScreenSample& sample) {
    if (screenOutput) screenOutput->receiveScreenSample(sample);
}

void FakeScreenStream::fail(std::error_code error) {
    running = false;
    if (delegate) delegate->didStopWithError(error);
}

void FakeScreenStream::completeStart(std::optional<std::error_code> result) {
    // The completion is moved out and the member cleared before the call, so startPending() is
    // already false inside it and a new held start is not overwritten.
    auto completion = std::move(pendingStart_);
    pendingStart_ = nullptr;
    // An explicit result replaces the preset one: passing an empty error code makes the start
    // succeed even when startResult holds an error.
    std::error_code error = result.value_or(startResult);
    running = !error;
    if (completion) completion(error);
}

void FakeScreenStream::completeStop() {
    auto completion = std::move(pendingStop_);
    pendingStop_ = nullptr;
    if (completion) completion({});
}

void FakeScreenCapture::shareableContent(ContentCompletion completion) {
    ++contentRequests;
    if (holdContent) {
        pendingContent_.push_back(std::move(completion));
        return;
    }
    completion(contentError, contentError ? ShareableContent{} : content);
}

void FakeScreenCapture::completeContent() {
    // The list is taken over before anything is called, so a request made from within a completion
    // waits for the next completeContent(). The answers use the content and error set now, not
    // those at the time of the request.
    auto pending = std::move(pendingContent_);
    pendingContent_.clear();
    for (auto& completion : pending) completion(contentError, contentError ? ShareableContent{} : content);
}

std::unique_ptr<ScreenStream> FakeScreenCapture::makeStream(const ContentFilter& filter,
                                                            const StreamConfiguration& configuration,
                                                            std::shared_ptr<StreamStopObserver> delegate) {
    auto stream = std::make_shared<FakeScreenStream>();
    stream->filter = filter;
    stream->configuration = configuration;
    stream->delegate = std::move(delegate);
    // Runs before the stream is listed and before its handle exists, so lastStream() still returns
    // the previous stream inside the hook, and answers set there apply from the first call.
    if (prepareStream) prepareStream(*stream);
    streams_.push_back(stream);
    return std::make_unique<FakeStreamHandle>(stream);
}

}  // namespace vantorel
