#pragma once
// PointerScene: what the host's overlay shows of the helper's pointer extension: the
// pointer's place (fractions of the shared picture) and the ink strokes, each fully
// visible until 2.5 s after it ended, then fading out until it goes at 3 s. The scene
// is bounded: at most maxStrokes strokes (the oldest goes first) and a stroke that
// gets no point for 3 s counts as ended. A plain value: not thread-safe, no window system.
#include "core/models/ContinuousClock.h"
#include "core/wire/PointerMessages.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel {

class PointerScene {
public:
    using Clock = ContinuousClock;
    static constexpr auto fadeAfter = std::chrono::milliseconds(2500);
    static constexpr auto goneAfter = std::chrono::milliseconds(3000);
    static constexpr std::size_t maxStrokes = 64;

    struct Stroke {
        std::int64_t number = 0;
        std::vector<wire::PointerPoint> points;
        Clock::time_point lastPointAt;
        std::optional<Clock::time_point> endedAt;
    };

    /// One message from the helper, received at `now`. Ink also moves the pointer.
    void apply(const wire::PointerMessage& message, Clock::time_point now);
    /// Everything goes (the session or sharing stopped).
    void clear();
    /// Removes strokes that are gone at `now`; true when anything changed.
    bool prune(Clock::time_point now);

    const std::optional<wire::PointerPoint>& pointer() const { return pointer_; }
    const std::vector<Stroke>& strokes() const { return strokes_; }
    bool empty() const { return !pointer_ && strokes_.empty(); }
    /// A stroke is being drawn (not ended, points within the last 3 s).
    bool drawing(Clock::time_point now) const;
    /// 1 while a stroke is fully visible, falling to 0 as it fades.
    static double opacity(const Stroke& stroke, Clock::time_point now);
    /// When the picture next changes without a message (a fade step or a stroke going),
    /// none while nothing fades. Fading goes in steps of `step`.
    std::optional<Clock::time_point> nextChange(Clock::time_point now,
                                                Clock::duration step = std::chrono::milliseconds(50)) const;

private:
    std::optional<wire::PointerPoint> pointer_;
    std::vector<Stroke> strokes_;
};

}  // namespace vantorel
