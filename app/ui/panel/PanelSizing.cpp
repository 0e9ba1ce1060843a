/*
 * Works out the next frame from the current one and updates the limits alongside. An optional
 * holding a saved size doubles as the flag for its mode, so entering twice or leaving without
 * having entered answers none. The caller has to apply the new limits together with the frame.
 */
#include "app/ui/panel/PanelSizing.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

std::optional<PanelFrame> PanelSizing::setWelcome(bool welcome, PanelFrame current) {
    if (welcome) {
        if (preWelcomeSize_) return std::nullopt;
        // Leaving the strip first makes the size saved below the expanded one, not the strip's.
        if (auto left = setCompact(false, current)) current = *left;
        // A fitted launcher height is not worth returning to, so the session height is saved in
        // its place: fitted to 300 with 560 remembered, 560 is kept.
        preWelcomeSize_ = PanelSize{current.width, launcherHeight_ ? sessionHeight_ : current.height};
        launcherHeight_.reset();
        resizable_ = false;
        minimum_ = welcomeSize;
        maximum_ = welcomeSize;
        return resized(current, welcomeSize);
    }
    if (!preWelcomeSize_) return std::nullopt;
    const PanelSize size = *preWelcomeSize_;
    preWelcomeSize_.reset();
    maximum_ = {unbounded, unbounded};
    minimum_ = expandedMinimum;
    resizable_ = true;
    return resized(current, size);
}

std::optional<PanelFrame> PanelSizing::fitLauncher(std::optional<double> height, PanelFrame current) {
    if (compact()) return std::nullopt;
    if (!height && !launcherHeight_) return std::nullopt;
    const std::optional<double> fitted = height ? std::optional<double>(std::ceil(*height)) : std::nullopt;
    // Saved only on the way out of session sizing; a later refit would otherwise store a launcher
    // height.
    if (height && !launcherHeight_) sessionHeight_ = current.height;
    if (fitted && launcherHeight_ && *fitted == *launcherHeight_) return std::nullopt;
    launcherHeight_ = fitted;
    maximum_ = {maximum_.width, fitted ? *fitted : unbounded};
    minimum_ = {expandedMinimum.width, fitted ? *fitted : expandedMinimum.height};
    return resized(current, {current.width, fitted ? *fitted : sessionHeight_});
}

std::optional<PanelFrame> PanelSizing::setCompact(bool compact, PanelFrame current) {
    if (compact) {
        if (expandedSize_) return std::nullopt;
        expandedSize_ = current.size();
        resizable_ = false;
        maximum_ = {maximum_.width, unbounded};
        minimum_ = compactSize;
        return resized(current, compactSize);
    }
    if (!expandedSize_) return std::nullopt;
    const PanelSize size = *expandedSize_;
    expandedSize_.reset();
    resizable_ = true;
    // fitLauncher does nothing while compact, so the earlier launcher height still holds and fixes
    // both limits.
    minimum_ = {expandedMinimum.width, launcherHeight_ ? *launcherHeight_ : expandedMinimum.height};
    maximum_ = {maximum_.width, launcherHeight_ ? *launcherHeight_ : unbounded};
    return resized(current, size);
}

std::optional<PanelFrame> PanelSizing::fitCompact(double width, PanelFrame current) const {
    if (!compact()) return std::nullopt;
    // 150.2 becomes 151, while 90 is raised to 132.
    const double fitted = std::max(std::ceil(width), compactSize.width);
    if (fitted == current.width) return std::nullopt;
    return PanelFrame{current.x, current.y, fitted, current.height};
}

}  // namespace vantorel
