// AppModel: the host's private windows. The list is the model's; every change hands the ids to
// the capture controller, whose streams paint those windows neutrally from their next frame.
// Marks are kept for each window while the app runs, across sessions, and never stored: a
// window id means nothing after the window closes, and a remembered window class would also
// hide every other window of that program (all of a browser's windows share one) in later
// sessions without the host having picked them.
#include "app/model/AppModel.h"

#include <algorithm>

namespace vantorel {

void AppModel::keepWindowPrivate(PrivateWindow window) {
    if (window.window == 0) return;
    std::vector<PrivateWindow> windows = privateWindows();
    auto known = std::find_if(windows.begin(), windows.end(),
                              [&](const PrivateWindow& w) { return w.window == window.window; });
    if (known != windows.end())
        known->title = std::move(window.title);
    else
        windows.push_back(std::move(window));
    std::vector<std::uint32_t> ids;
    for (const PrivateWindow& w : windows) ids.push_back(w.window);
    capture_->setPrivateWindows(std::move(ids));
    privateWindows_.set(std::move(windows));
}

void AppModel::removePrivateWindow(std::uint32_t window) {
    std::vector<PrivateWindow> windows = privateWindows();
    auto gone = std::remove_if(windows.begin(), windows.end(), [&](const PrivateWindow& w) { return w.window == window; });
    if (gone == windows.end()) return;
    windows.erase(gone, windows.end());
    std::vector<std::uint32_t> ids;
    for (const PrivateWindow& w : windows) ids.push_back(w.window);
    capture_->setPrivateWindows(std::move(ids));
    privateWindows_.set(std::move(windows));
}

}  // namespace vantorel
