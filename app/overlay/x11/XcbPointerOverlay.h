#pragma once
// XcbPointerOverlay: the PointerOverlay of an X server, over xcb (no Qt, so the terminal
// host uses it too). One override-redirect window over the shared monitor (found by its
// RandR monitor name atom, the DisplayInfo::displayID; on a Wayland desktop, through its
// Xwayland, the whole screen when that is one monitor, nothing when there are several),
// raised above the other windows on every update. It never takes input: its input region is empty, so a click at the
// pointer's place reaches the window below. Its bounding shape is what it draws (the
// pointer's ring and the strokes), so nothing else of the monitor is covered; with a
// compositing manager (_NET_WM_CM_Sn owned) it uses a 32-bit visual and fades strokes,
// without one strokes stay solid until they go. It carries the capture's mark
// (x11::shownInCaptureAtom), so the X11 capture shows it rather than filling it grey.
// Call on the main executor only; it has its own X connection and reads it there.
#include "app/overlay/PointerOverlay.h"

#include <memory>
#include <string>

namespace vantorel {

class XcbPointerOverlay : public PointerOverlay {
public:
    /// Connects to `displayName` (empty: $DISPLAY); none when no X server answers.
    static std::unique_ptr<XcbPointerOverlay> connect(const std::string& displayName = {});
    ~XcbPointerOverlay() override;

    void show(std::uint32_t displayID, const PointerScene& scene, PointerScene::Clock::time_point now) override;
    void hide() override;

    /// The overlay's window (0 before the first show), for tests.
    std::uint32_t window() const;
    /// Whether it draws with transparency (a compositing manager was running when it connected).
    bool composited() const;

    struct Impl;
    explicit XcbPointerOverlay(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
