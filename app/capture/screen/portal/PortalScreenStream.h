// A ScreenStream of the monitor the person picks in the desktop portal's dialog (Wayland
// sessions). Its portal thread (`capture.portal`) holds the ScreenCast conversation:
// CreateSession, SelectSources (one monitor, the cursor embedded when the portal offers it,
// the choice remembered through a restore token from version 4 on), Start, OpenPipeWireRemote;
// then PipeWire's thread delivers the frames, which are copied (or scaled to fit the
// configured size, aspect kept, never up) into pooled frames. Frames come only when the screen
// changes: the encoder keeps the last one and repeats it for its pacing.
// Stops of its own, reported once to the delegate: the node removed or the stream paused
// (the monitor went away; StreamError::displayDisconnected), the portal closing the session
// or leaving the bus (portalClosed), the PipeWire connection failing (pipewireLost).
// The application's own windows stay in the picture: a portal stream cannot leave them out.
// Operations: call from one thread (the main executor). Outputs and the delegate are called
// on PipeWire's thread or the portal thread; never call stopCapture or destroy the stream from
// those.
#pragma once

#include "app/capture/screen/CapturingScreenStream.h"
#include "app/capture/screen/FramePool.h"
#include "app/capture/screen/portal/PortalLayers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel {

class PortalScreenStream final : public CapturingScreenStream {
public:
    static constexpr const char* portalThreadName = "capture.portal";

    // `systemSound` makes the recorder used while the configuration captures audio (the
    // desktop's sound server, as on X11); without one, capturing audio fails to start.
    PortalScreenStream(PortalLayers layers, RestoreTokenStore tokens, StreamConfiguration configuration,
                       std::shared_ptr<StreamStopObserver> delegate, SystemSoundRecorderFactory systemSound = {});
    ~PortalScreenStream() override;

    // The size frames of a source of width x height get in a configuration: fitted into its
    // size with the aspect kept, never enlarged, even sides of at least 2.
    static std::pair<int, int> frameSize(int width, int height, const StreamConfiguration& configuration);

private:
    void run(std::stop_token stop, StreamCompletion started) override;
    void wake() override;
    void systemSoundFailed() override;
    // The conversation up to a started PipeWire stream; an error code or none.
    std::error_code open(ScreenCastPortal& portal, PipeWireVideo& video);
    ScreenCastStarted startSession(ScreenCastPortal& portal, std::optional<std::string> token);
    void onFrame(const VideoFrameView& view);
    void onState(PipeWireState state);
    void fail(std::error_code error);

    const PortalLayers layers_;
    const RestoreTokenStore tokens_;

    ScreenCastPortal* portal_ = nullptr;  // while the portal thread runs; under dataMutex_

    // PipeWire's thread only.
    FramePool pool_;
    StreamConfiguration applied_;
    std::uint64_t appliedRevision_ = ~std::uint64_t{0};
    int poolWidth_ = 0, poolHeight_ = 0;
    bool first_ = true;
    bool streamed_ = false;

    std::atomic<bool> failed_{false};  // a stop of its own was reported
};

}  // namespace vantorel
