// Portal layers for tests: a ScreenCast portal that answers from a script and records what it
// was asked, and a PipeWire stream whose frames and state changes the test sends by hand.
// Every member is reached under one lock; the test thread and the stream's threads may call
// at once.
#pragma once

#include "app/capture/screen/portal/PortalLayers.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace vantorel {

class FakePortalLayers : public std::enable_shared_from_this<FakePortalLayers> {
public:
    // The script: what the portal is, and how it answers.
    std::error_code connectError;
    std::uint32_t version = 4;
    std::uint32_t cursorModes = cursorHidden | cursorEmbedded;
    PortalResponse createResponse = PortalResponse::success;
    PortalResponse selectResponse = PortalResponse::success;
    // Answers of Start, one per call (the last one repeats).
    std::deque<ScreenCastStarted> startAnswers{ScreenCastStarted{PortalResponse::success, 42u, 640, 480, "token-1"}};
    // Start waits until release() (a dialog left open).
    bool holdStart = false;
    bool remoteFails = false;
    std::error_code videoStartError;
    bool daemonRuns = true;

    // What happened.
    std::vector<ScreenCastSelection> selections;
    int sessionsCreated = 0;
    int sessionsClosed = 0;
    std::uint32_t connectedNode = 0;
    bool videoStopped = false;

    // Events the test sends as the platform would.
    void sendFrame(const VideoFrameView& frame);
    void sendState(PipeWireState state);
    void removeNode();
    void closeSession();
    void release();
    // Waits (up to two seconds) until the PipeWire stream was started.
    bool waitForVideo();

    PortalLayers layers();

    std::mutex mutex;

private:
    class Portal;
    class Video;
    std::condition_variable changed_;
    bool released_ = false;
    bool interrupted_ = false;
    ScreenCastPortal::Events portalEvents_;
    PipeWireVideo::Events videoEvents_;
    bool videoRunning_ = false;
};

}  // namespace vantorel
