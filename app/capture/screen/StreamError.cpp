/*
 * Turns StreamError values into std::error_code and answers questions about such codes.
 * make_error_code() pairs the number with one shared category, whose message() supplies the text.
 * The predicates compare category and number together, and the exception overload unwraps a
 * std::system_error and passes its code to the error_code overload.
 */
#include "app/capture/screen/StreamError.h"

#include <string>

namespace vantorel {
namespace {

class StreamErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vantorel.stream"; }
    std::string message(int code) const override {
        switch (static_cast<StreamError>(code)) {
        case StreamError::connectionFailed:
            return "Could not connect to the X server.";
        case StreamError::connectionLost:
            return "The connection to the X server was lost.";
        case StreamError::displayDisconnected:
            return "The captured display was disconnected.";
        case StreamError::extensionMissing:
            return "The X server lacks an extension screen capture needs.";
        case StreamError::grabFailed:
            return "The X server did not hand out the screen image.";
        case StreamError::invalidConfiguration:
            return "The screen capture settings are invalid.";
        case StreamError::alreadyRunning:
            return "The screen stream is already running.";
        case StreamError::notRunning:
            return "The screen stream is not running.";
        case StreamError::audioCaptureFailedToStart:
            return "System audio capture could not start.";
        case StreamError::audioCaptureFailed:
            return "System audio capture failed.";
        case StreamError::portalUnavailable:
            return "The desktop portal for screen sharing is not available.";
        case StreamError::portalFailed:
            return "The desktop portal could not start screen sharing.";
        case StreamError::userCancelled:
            return "Screen sharing was cancelled in the desktop's dialog.";
        case StreamError::portalClosed:
            return "The desktop ended screen sharing.";
        case StreamError::pipewireUnavailable:
            return "PipeWire is not running; screen sharing on Wayland needs it.";
        case StreamError::pipewireLost:
            return "The connection to PipeWire was lost.";
        }
        // Reached for a number that no enumerator has, which an error_code can still carry: 99
        // gives "Screen capture failed (99)." With no default label in the switch, compilers can
        // warn when a new enumerator has no text.
        return "Screen capture failed (" + std::to_string(code) + ").";
    }
};

}  // namespace

const std::error_category& streamErrorCategory() {
    // Categories compare by address, so all codes must refer to this one object; with a second
    // instance, equal numbers would compare unequal.
    static const StreamErrorCategory category;
    return category;
}

std::error_code make_error_code(StreamError error) { return {static_cast<int>(error), streamErrorCategory()}; }

bool isSystemAudioError(std::error_code error) {
    // The number alone proves nothing: 9 and 10 also occur in other categories, such as EBADF and
    // ECHILD in the generic one on Linux.
    return error.category() == streamErrorCategory() &&
           (error.value() == static_cast<int>(StreamError::audioCaptureFailedToStart) ||
            error.value() == static_cast<int>(StreamError::audioCaptureFailed));
}

bool isUserCancellation(std::error_code error) {
    return error.category() == streamErrorCategory() && error.value() == static_cast<int>(StreamError::userCancelled);
}

bool isSystemAudioError(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined behaviour, so "no error" has to be answered
    // before the try block.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return isSystemAudioError(e.code());
    } catch (...) {
        return false;
    }
}

}  // namespace vantorel
