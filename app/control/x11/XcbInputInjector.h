#pragma once
// XcbInputInjector: the InputInjector of an X server, over xcb and XTest (no Qt, so the
// terminal host uses it too). It has its own X connection. Pointer coordinates are fractions
// of the shared RandR monitor (found by its name atom, the DisplayInfo::displayID, as the
// capture finds it), turned into root coordinates and clamped inside that monitor; buttons 1
// to 3 as they are, wheel steps as presses of buttons 4 (up), 5 (down), 6 (left) and 7
// (right), none of them when the display has no such monitor; keys by Linux event code as X keycode (event code + 8),
// skipped when the server's keymap gives that keycode no symbol. What it holds down is tracked (HeldInput) and let go
// by releaseAll(). The monitor's rectangle and the keymap are read again after each
// releaseAll() and when the display changes. Call on the main executor only.
#include "app/control/HeldInput.h"
#include "app/control/InputInjector.h"

#include <memory>
#include <string>

namespace vantorel {

class XcbInputInjector : public InputInjector {
public:
    /// Connects to `displayName` (empty: $DISPLAY); none when no X server answers or it has
    /// no XTest extension.
    static std::unique_ptr<XcbInputInjector> connect(const std::string& displayName = {});
    ~XcbInputInjector() override;

    void inject(std::uint32_t displayID, const wire::InputEvent& event) override;
    void releaseAll() override;
    /// Returns once the X server has taken everything injected so far (one round trip);
    /// releaseAll() ends with it.
    void sync();

    /// What it holds down now, for tests.
    const HeldInput& held() const;

    struct Impl;
    explicit XcbInputInjector(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel
