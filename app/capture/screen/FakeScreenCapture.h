// A ScreenCapturePlatform for tests: shareable content set by the test, streams that the test
// drives by hand (deliver samples, stop with an error, hold a start or stop until released).
// Single-threaded: use it, its streams and the code under test from the test's thread.
#pragma once

#include "app/capture/screen/ScreenCapturePlatform.h"

#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace vantorel {

class FakeScreenStream {
public:
    ContentFilter filter;
    StreamConfiguration configuration;
    std::shared_ptr<StreamStopObserver> delegate;
    std::shared_ptr<ScreenSampleOutput> screenOutput;
    std::vector<std::shared_ptr<AudioSampleOutput>> audioOutputs;

    // What start, stop, update and adding an output answer with.
    std::error_code startResult;
    std::error_code addOutputResult;
    std::error_code updateResult;
    // Keep the completion of start/stop until the test calls completeStart/completeStop.
    bool holdStart = false;
    bool holdStop = false;

    bool running = false;
    bool destroyed = false;  // the owner let go of the stream
    int startCount = 0;
    int stopCount = 0;
    std::vector<StreamConfiguration> updates;

    // Delivers a sample to the screen output (nothing without one).
    void emit(const ScreenSample& sample);
    // Stops the stream with an error, as the window system would.
    void fail(std::error_code error);
    void completeStart(std::optional<std::error_code> result = std::nullopt);
    void completeStop();
    bool startPending() const { return static_cast<bool>(pendingStart_); }
    bool stopPending() const { return static_cast<bool>(pendingStop_); }

private:
    friend class FakeStreamHandle;
    StreamCompletion pendingStart_;
    StreamCompletion pendingStop_;
};

class FakeScreenCapture final : public ScreenCapturePlatform {
public:
    ShareableContent content;
    std::error_code contentError;
    // Keep content requests until completeContent().
    bool holdContent = false;
    // Runs on every new stream before it is handed out (to set its answers).
    std::function<void(FakeScreenStream&)> prepareStream;
    int contentRequests = 0;

    void shareableContent(ContentCompletion completion) override;
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             std::shared_ptr<StreamStopObserver> delegate) override;

    void completeContent();
    bool contentPending() const { return !pendingContent_.empty(); }
    // Every stream made so far, oldest first; they outlive their owners for inspection.
    const std::vector<std::shared_ptr<FakeScreenStream>>& streams() const { return streams_; }
    std::shared_ptr<FakeScreenStream> lastStream() const { return streams_.empty() ? nullptr : streams_.back(); }

private:
    std::vector<ContentCompletion> pendingContent_;
    std::vector<std::shared_ptr<FakeScreenStream>> streams_;
};

}  // namespace vantorel
