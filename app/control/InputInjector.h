#pragma once
// InputInjector: puts the helper's input (wire::InputEvent) onto the host's desktop, on the
// shared monitor's area only, while remote control is granted. The model owns one (through
// AppModelServices) and calls it on the main executor only; it injects only while its
// person's grant holds and calls releaseAll() whenever control ends. XcbInputInjector (x11/)
// is the X server's, FakeInputInjector the tests'.
#include "core/wire/ControlMessages.h"

#include <cstdint>

namespace vantorel {

class InputInjector {
public:
    virtual ~InputInjector() = default;
    /// Injects `event` onto the display `displayID` (DisplayInfo::displayID): coordinates are
    /// fractions of that monitor, clamped inside it. A key or button it may not press (see
    /// HeldInput) is skipped.
    virtual void inject(std::uint32_t displayID, const wire::InputEvent& event) = 0;
    /// Releases every key and button it holds down (mid-chord included) and forgets them.
    virtual void releaseAll() = 0;
};

}  // namespace vantorel
