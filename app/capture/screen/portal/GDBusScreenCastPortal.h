// ScreenCastPortal over GDBus (GLib's gio): a private connection to the session bus whose
// signals are dispatched on a GMainContext of its own, iterated by the thread that makes the
// calls while it waits for a request's Response. No GLib type appears in this header.
#pragma once

#include "app/capture/screen/portal/PortalLayers.h"

#include <memory>

namespace vantorel {

class GDBusScreenCastPortal final : public ScreenCastPortal {
public:
    GDBusScreenCastPortal();
    ~GDBusScreenCastPortal() override;

    std::error_code connect(Events events) override;
    std::uint32_t version() const override;
    std::uint32_t availableCursorModes() const override;
    PortalResponse createSession() override;
    PortalResponse selectSources(const ScreenCastSelection& selection) override;
    ScreenCastStarted start() override;
    int openPipeWireRemote() override;
    void run() override;
    void closeSession() override;
    void interrupt() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantorel
