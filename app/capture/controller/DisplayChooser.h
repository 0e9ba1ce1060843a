// DisplayChooser: the small dialog in which the host picks one of several displays
// ("Choose a display", buttons "Choose" and "Cancel", one item per display). The Qt dialog
// implements it in the UI; FakeDisplayChooser stands in for it in tests.
// Every call happens on the main executor; `done` must be called there too.
//
// A window-system content picker (the desktop portal on Wayland) would be a second seam next
// to this one, used by CaptureController::chooseDisplay before it falls back to the dialog;
// X11 has none.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

struct DisplayChoice {
    std::string messageText = "Choose a display";
    std::string confirmTitle = "Choose";
    std::string cancelTitle = "Cancel";
    // "<name> — <width> × <height>", in the order of the displays.
    std::vector<std::string> items;
    bool operator==(const DisplayChoice&) const = default;
};

class DisplayChooser {
public:
    virtual ~DisplayChooser() = default;
    // Whether a window of the application is there to attach the dialog to.
    virtual bool hasWindow() const = 0;
    // Shows the dialog. `done` receives the index of the chosen item, or nothing when the host
    // cancelled; it is called at most once, and not after dismiss().
    virtual void present(const DisplayChoice& choice, std::function<void(std::optional<std::size_t>)> done) = 0;
    // Closes the dialog shown last without an answer.
    virtual void dismiss() = 0;
};

}  // namespace vantorel
