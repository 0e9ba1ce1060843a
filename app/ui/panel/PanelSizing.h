// PanelSizing: the floating panel's three size modes as plain values, without a window. The
// welcome screen is a fixed 400 × 240; the expanded panel is either fitted to the launcher's
// content height (width resizable) or in session sizing (resizable, at least 380 × 340, back to
// the height it last had there); the compact strip is 32 high and as wide as its content, at
// least 132. Each mode returns to the size it left, and the top edge never moves: every
// transition keeps x and the top y and changes only the size.
//
// Coordinates are the window system's: y grows downward, so "the top edge stays" means y is
// kept. Sizes are device-independent pixels.
#pragma once

#include <limits>
#include <optional>

namespace vantorel {

struct PanelSize {
    double width = 0;
    double height = 0;
    friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

struct PanelFrame {
    double x = 0;
    double y = 0;  // the top edge
    double width = 0;
    double height = 0;
    PanelSize size() const { return {width, height}; }
    friend bool operator==(const PanelFrame&, const PanelFrame&) = default;
};

class PanelSizing {
public:
    static constexpr double unbounded = std::numeric_limits<double>::infinity();
    static constexpr PanelSize initialSize{460, 560};
    static constexpr PanelSize welcomeSize{400, 240};
    static constexpr PanelSize expandedMinimum{380, 340};
    static constexpr PanelSize compactSize{132, 32};

    // Each operation takes the window's frame as it is now and answers the frame to set, or
    // none when the size stays. Limits and styles are updated in place.

    /// Enters (true) or leaves (false) the welcome screen; entering leaves compact mode first.
    std::optional<PanelFrame> setWelcome(bool welcome, PanelFrame current);
    /// The launcher's measured content height, or none for session sizing. Nothing while compact.
    std::optional<PanelFrame> fitLauncher(std::optional<double> height, PanelFrame current);
    /// Enters or leaves the compact strip.
    std::optional<PanelFrame> setCompact(bool compact, PanelFrame current);
    /// The compact strip's content width: the strip becomes max(ceil(width), 132) wide.
    std::optional<PanelFrame> fitCompact(double width, PanelFrame current) const;

    bool welcome() const { return preWelcomeSize_.has_value(); }
    bool compact() const { return expandedSize_.has_value(); }
    /// The user may resize the window (width only while the launcher height is fixed).
    bool resizable() const { return resizable_; }
    /// The close button shows (only on the welcome screen).
    bool showsCloseButton() const { return welcome(); }
    PanelSize minimum() const { return minimum_; }
    PanelSize maximum() const { return maximum_; }

    std::optional<PanelSize> expandedSize() const { return expandedSize_; }
    std::optional<double> launcherHeight() const { return launcherHeight_; }
    double sessionHeight() const { return sessionHeight_; }
    std::optional<PanelSize> preWelcomeSize() const { return preWelcomeSize_; }

private:
    static PanelFrame resized(PanelFrame frame, PanelSize size) { return {frame.x, frame.y, size.width, size.height}; }

    std::optional<PanelSize> expandedSize_;
    std::optional<double> launcherHeight_;
    double sessionHeight_ = initialSize.height;
    std::optional<PanelSize> preWelcomeSize_;
    bool resizable_ = true;
    PanelSize minimum_ = expandedMinimum;
    PanelSize maximum_{unbounded, unbounded};
};

}  // namespace vantorel
