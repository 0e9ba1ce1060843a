/*
 * Maps each capture outcome to a fixed text and back; the parser compares against rawValue, so the
 * spellings exist in one place.
 */
#pragma once
// The outcome of one attempt to start screen capture, reported as telemetry.
#include <optional>
#include <string_view>

namespace vantorel {

enum class CaptureStartResult { started, userCancel, permissionDenied, captureInitFailure };

constexpr std::string_view rawValue(CaptureStartResult result) noexcept {
    switch (result) {
    case CaptureStartResult::started:
        return "started";
    case CaptureStartResult::userCancel:
        return "user_cancel";
    case CaptureStartResult::permissionDenied:
        return "permission_denied";
    case CaptureStartResult::captureInitFailure:
        return "capture_init_failure";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

constexpr std::optional<CaptureStartResult> captureStartResultFromRaw(std::string_view raw) noexcept {
    // A new enumerator must be added to this list too, or its text will parse as none.
    for (auto r : {CaptureStartResult::started, CaptureStartResult::userCancel, CaptureStartResult::permissionDenied,
                   CaptureStartResult::captureInitFailure})
        if (rawValue(r) == raw) return r;
    return std::nullopt;
}

}  // namespace vantorel
