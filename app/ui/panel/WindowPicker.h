// WindowPicker: lets the host point at a window of the desktop (for "Keep a window private…")
// and tells when a picked window goes away. The X11 implementation is ui::XcbWindowPicker
// (app/ui/x11); the panel takes none on a desktop where windows cannot be picked.
// Thread affinity: the GUI thread; every callback runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantorel {

class WindowPicker {
public:
    enum class Outcome {
        picked,     // the host clicked a window
        cancelled,  // Escape, another button, or a click on no window
        own,        // the click was on one of our own windows (always kept out already)
        failed,     // the pointer or keyboard could not be taken (another program holds it)
    };
    struct Picked {
        std::uint32_t window = 0;  // the application's window (inside any frame of the window manager)
        std::string title;
    };
    using Done = std::function<void(Outcome, Picked)>;

    virtual ~WindowPicker() = default;
    /// Starts a pick: the pointer shows a crosshair until a click or Escape. `done` runs once.
    /// A pick while one runs replaces nothing: the call does nothing.
    virtual void pick(Done done) = 0;
    /// Ends a running pick as cancelled.
    virtual void cancel() = 0;
    virtual bool picking() const = 0;
    /// Reports through `gone` when `window` is destroyed (once per window).
    virtual void watch(std::uint32_t window) = 0;
    std::function<void(std::uint32_t)> gone;
};

}  // namespace vantorel
