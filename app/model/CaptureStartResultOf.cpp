/*
 * Sorts a capture failure into the outcome to report, testing for cancellation first, then for the
 * person's refusals by error code, and treating whatever remains as an initialisation failure.
 */
#include "app/model/CaptureStartResultOf.h"

#include "app/capture/screen/StreamError.h"
#include "app/model/CaptureRefusal.h"
#include "core/models/ErrorText.h"

#include <system_error>

namespace vantorel {

std::optional<CaptureStartResult> captureStartResult(const std::exception_ptr& failure) {
    if (isCancellation(failure)) {
        return std::nullopt;
    }
    // A null pointer cannot be rethrown, so it is answered before the try block.
    if (!failure) {
        return CaptureStartResult::captureInitFailure;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        if (error.code() == CaptureRefusal::userDeclined) {
            return CaptureStartResult::permissionDenied;
        }
        if (error.code() == CaptureRefusal::userStopped || isUserCancellation(error.code())) {
            return CaptureStartResult::userCancel;
        }
    } catch (...) {}
    return CaptureStartResult::captureInitFailure;
}

}  // namespace vantorel
