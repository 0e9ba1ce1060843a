// The entry to the window system's screen capture: lists what can be captured and makes
// streams. One instance per application, owned by the capture controller. The completion of
// shareableContent runs on a thread of the platform's choosing.
#pragma once

#include "app/capture/screen/ScreenStream.h"
#include "app/capture/screen/ShareableContent.h"

#include <functional>
#include <memory>
#include <system_error>

namespace vantorel {

class ScreenCapturePlatform {
public:
    using ContentCompletion = std::function<void(std::error_code, ShareableContent)>;

    virtual ~ScreenCapturePlatform() = default;
    virtual void shareableContent(ContentCompletion completion) = 0;
    // A stream that is not yet started. The delegate is kept by the stream for its lifetime.
    virtual std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<StreamStopObserver> delegate) = 0;
};

}  // namespace vantorel
