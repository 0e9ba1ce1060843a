// CaptureRefusal: the two ways a person can refuse screen capture through the window system:
// declining the consent prompt before the stream starts, and stopping a running stream from
// outside the application. A capture layer with such a consent step (a desktop portal) reports
// them as std::system_error holding these codes. The X11 layer has neither and never reports
// them; they exist so that the model's permission and stop handling has a defined input.
#pragma once

#include <system_error>

namespace vantorel {

enum class CaptureRefusal {
    userDeclined = 1,  // the person declined capture
    userStopped = 2,   // the person stopped the running capture
};

const std::error_category& captureRefusalCategory();
std::error_code make_error_code(CaptureRefusal refusal);

}  // namespace vantorel

template <>
struct std::is_error_code_enum<vantorel::CaptureRefusal> : std::true_type {};
