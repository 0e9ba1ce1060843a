/*
 * Counts each request, then either answers inline or parks the callback for answer().
 */
#include "app/capture/sound/FakeMicrophoneAccess.h"

#include <utility>

namespace vantorel {

void FakeMicrophoneAccess::requestAccess(std::function<void(bool granted)> answer) {
    ++requests;
    if (hold) {
        pending_ = std::move(answer);
        return;
    }
    answer(granted);
}

bool FakeMicrophoneAccess::answer() {
    // Emptied before the call, so the callback may ask again and be held anew.
    auto pending = std::exchange(pending_, nullptr);
    if (!pending) return false;
    pending(granted);
    return true;
}

}  // namespace vantorel
