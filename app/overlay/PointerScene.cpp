/*
 * Keeps the helper's strokes in the order they began, and works out their fading from times the
 * caller passes in; it reads no clock itself. Messages enter through apply, prune drops what has
 * faded, and opacity and nextChange tell a drawer how strong a stroke is and when to draw again.
 */
#include "app/overlay/PointerScene.h"

#include <algorithm>

namespace vantorel {

void PointerScene::apply(const wire::PointerMessage& message, Clock::time_point now) {
    if (const auto* p = std::get_if<wire::HelperPointer>(&message)) {
        pointer_ = p->at;
        return;
    }
    if (std::holds_alternative<wire::InkClear>(message)) {
        strokes_.clear();
        return;
    }
    const auto& ink = std::get<wire::InkStroke>(message);
    auto it = std::find_if(strokes_.begin(), strokes_.end(), [&](const Stroke& s) { return s.number == ink.stroke; });
    if (it == strokes_.end() || it->endedAt) {
        // A new stroke ends the one being drawn.
        for (auto& s : strokes_)
            if (!s.endedAt) s.endedAt = now;
        // The oldest stroke makes room, so a 65th leaves 64.
        if (strokes_.size() >= maxStrokes) strokes_.erase(strokes_.begin());
        strokes_.push_back(Stroke{ink.stroke, {}, now, std::nullopt});
        // The erase and push_back invalidate iterators, so it is taken afresh.
        it = strokes_.end() - 1;
    }
    // The server bounds a stroke's length; this bound keeps the scene safe on its own.
    const std::size_t room =
        it->points.size() < wire::maxInkPointsPerStroke ? wire::maxInkPointsPerStroke - it->points.size() : 0;
    // Points beyond the room are dropped, though the pointer below still moves to the message's
    // last point.
    it->points.insert(it->points.end(), ink.points.begin(),
                      ink.points.begin() + static_cast<std::ptrdiff_t>(std::min(room, ink.points.size())));
    it->lastPointAt = now;
    if (ink.end) it->endedAt = now;
    if (!ink.points.empty()) pointer_ = ink.points.back();
}

void PointerScene::clear() {
    pointer_.reset();
    strokes_.clear();
}

bool PointerScene::prune(Clock::time_point now) {
    bool changed = false;
    for (auto& s : strokes_) {
        // A stroke left unfinished (its end lost with a reconnection) ends by itself.
        if (!s.endedAt && now - s.lastPointAt >= goneAfter) {
            // Dated back to the last point, so the erase below removes it in this same call,
            // without a fade.
            s.endedAt = s.lastPointAt;
            changed = true;
        }
    }
    const auto before = strokes_.size();
    std::erase_if(strokes_, [&](const Stroke& s) { return s.endedAt && now - *s.endedAt >= goneAfter; });
    return changed || strokes_.size() != before;
}

bool PointerScene::drawing(Clock::time_point now) const {
    return std::any_of(strokes_.begin(), strokes_.end(),
                       [&](const Stroke& s) { return !s.endedAt && now - s.lastPointAt < goneAfter; });
}

double PointerScene::opacity(const Stroke& stroke, Clock::time_point now) {
    if (!stroke.endedAt) return 1;
    const auto age = now - *stroke.endedAt;
    if (age <= fadeAfter) return 1;
    if (age >= goneAfter) return 0;
    // Linear over the last 500 ms: at 2750 ms the result is 1 - 250/500 = 0.5.
    return 1 - std::chrono::duration<double>(age - fadeAfter) / std::chrono::duration<double>(goneAfter - fadeAfter);
}

std::optional<PointerScene::Clock::time_point> PointerScene::nextChange(Clock::time_point now,
                                                                        Clock::duration step) const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    for (const auto& s : strokes_) {
        if (!s.endedAt) {
            consider(s.lastPointAt + goneAfter);
            continue;
        }
        // For a stroke ended at 10 s: asked at 11 s this gives 12.5 s; asked at 12.98 s with a 50
        // ms step it gives 13 s, not 13.03 s.
        const auto fadeStart = *s.endedAt + fadeAfter;
        const auto gone = *s.endedAt + goneAfter;
        if (now < fadeStart)
            consider(fadeStart);
        else
            consider(std::min(now + step, gone));
    }
    return next;
}

}  // namespace vantorel
