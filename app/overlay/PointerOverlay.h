#pragma once
// PointerOverlay: draws the helper's pointer and ink (a PointerScene) over the shared
// monitor, in a window that never takes input and is left in the screen capture. The
// model owns one (through AppModelServices) and calls it on the main executor only;
// XcbPointerOverlay (x11/) is the X server's, FakePointerOverlay the tests'.
#include "app/overlay/PointerScene.h"

#include <cstdint>

namespace vantorel {

class PointerOverlay {
public:
    virtual ~PointerOverlay() = default;
    /// Shows `scene` as it is at `now` over the display `displayID` (DisplayInfo::displayID);
    /// an empty scene takes the overlay off the screen.
    virtual void show(std::uint32_t displayID, const PointerScene& scene, PointerScene::Clock::time_point now) = 0;
    /// Takes the overlay off the screen at once.
    virtual void hide() = 0;
};

}  // namespace vantorel
