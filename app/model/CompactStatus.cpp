/*
 * Picks the short text by precedence: reconnecting first, then the connected states, then the
 * plain status.
 */
#include "app/model/CompactStatus.h"

#include <string_view>

namespace vantorel {

CompactStatus CompactStatus::of(const std::string& status, bool connected, bool sharing,
                                std::optional<bool> helperConnected) {
    constexpr std::string_view reconnecting = "Reconnecting";
    // Matches the end of the status, such as "Audio Reconnecting"; the size test keeps the
    // subtraction from wrapping.
    if (status.size() >= reconnecting.size() &&
        std::string_view(status).substr(status.size() - reconnecting.size()) == reconnecting) {
        return {"Reconnecting", status};
    }
    if (connected) {
        if (!sharing && status != "Connected") {
            return {status, status};
        }
        // An empty optional is not equal to true, so unknown presence shows as waiting.
        if (helperConnected == true) {
            return {"Connected", "Helper connected"};
        }
        return {"Waiting", "Waiting for helper"};
    }
    return {status, status};
}

}  // namespace vantorel
