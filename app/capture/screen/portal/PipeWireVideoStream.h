// PipeWireVideo over libpipewire-0.3: a thread loop (thread `capture.samples`), a context
// connected through the portal's file descriptor, the registry (to see the node leave) and one
// input stream negotiating BGRx or BGRA in shared memory (MemFd, or plain memory). No
// PipeWire type appears in this header.
#pragma once

#include "app/capture/screen/portal/PortalLayers.h"

#include <memory>

namespace vantorel {

class PipeWireVideoStream final : public PipeWireVideo {
public:
    static constexpr const char* threadName = "capture.samples";

    PipeWireVideoStream();
    ~PipeWireVideoStream() override;

    std::error_code start(int fd, std::uint32_t node, Events events) override;
    void stop() override;
    bool daemonAnswers() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantorel
