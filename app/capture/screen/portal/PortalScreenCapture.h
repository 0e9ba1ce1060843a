// ScreenCapturePlatform for Wayland sessions, through the desktop portal's ScreenCast
// interface. The person picks the monitor in the desktop's own dialog when the stream starts,
// so the content lists one display standing for that choice (its size is the largest frame the
// stream makes; the picked monitor is scaled to fit it) and this process as the only
// application. A portal stream cannot leave windows out: the filter's exclusions are ignored,
// and the application's own windows are in the picture.
// shareableContent completes on the calling thread before it returns.
#pragma once

#include "app/capture/screen/ScreenCapturePlatform.h"
#include "app/capture/screen/portal/PortalLayers.h"
#include "app/capture/sound/SystemSoundRecorder.h"

namespace vantorel {

class PortalScreenCapture final : public ScreenCapturePlatform {
public:
    static constexpr std::uint32_t chosenDisplayID = 1;
    static constexpr const char* chosenDisplayName = "Chosen in the desktop's dialog";

    explicit PortalScreenCapture(PortalLayers layers = PortalLayers::system(), RestoreTokenStore tokens = {},
                                 SystemSoundRecorderFactory systemSound = {});

    void shareableContent(ContentCompletion completion) override;
    std::unique_ptr<ScreenStream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                             std::shared_ptr<StreamStopObserver> delegate) override;

private:
    PortalLayers layers_;
    RestoreTokenStore tokens_;
    SystemSoundRecorderFactory systemSound_;
};

}  // namespace vantorel
