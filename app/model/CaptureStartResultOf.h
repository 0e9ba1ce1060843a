// captureStartResult: what a failed capture start (or a capture failure) reports to the
// server as the attempt's outcome; none for a cancellation, which is not reported.
#pragma once

#include "core/models/CaptureStartResult.h"

#include <exception>
#include <optional>

namespace vantorel {

/// A cancellation (Cancelled, operation_aborted): none. A refusal by the person
/// (CaptureRefusal): userDeclined gives permissionDenied, userStopped and a cancelled portal dialog
/// (StreamError::userCancelled) give userCancel. Any other failure (CaptureError, a stream error, anything else):
/// captureInitFailure.
std::optional<CaptureStartResult> captureStartResult(const std::exception_ptr& failure);

}  // namespace vantorel
