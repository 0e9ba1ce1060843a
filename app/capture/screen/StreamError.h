// Why a screen stream stopped or could not start, as std::error_code values of our own
// category. isSystemAudioError() picks out the stops caused by system-sound capture, which
// the controller survives by restarting video alone.
#pragma once

#include <exception>
#include <system_error>

namespace vantorel {

enum class StreamError {
    connectionFailed = 1,      // could not connect to the X server
    connectionLost = 2,        // the X connection broke while capturing
    displayDisconnected = 3,   // the captured monitor is gone
    extensionMissing = 4,      // the X server lacks RandR, XFixes or DAMAGE
    grabFailed = 5,            // the X server refused to hand out the screen's pixels
    invalidConfiguration = 6,  // size, pace or queue depth out of range
    alreadyRunning = 7,        // start on a running stream, or a second screen output
    notRunning = 8,            // stop or update on a stream that does not run
    // System-sound capture failed to start or failed while running / stopping. These two are
    // the system-audio errors.
    audioCaptureFailedToStart = 9,
    audioCaptureFailed = 10,
    // The desktop portal path (Wayland sessions).
    portalUnavailable = 11,    // no desktop portal with screen casting answers on the session bus
    portalFailed = 12,         // the portal refused or failed to start the screen cast
    userCancelled = 13,        // the person closed the portal's dialog without choosing
    portalClosed = 14,         // the portal (or its desktop backend) ended the screen cast
    pipewireUnavailable = 15,  // PipeWire, which carries the portal's frames, does not run
    pipewireLost = 16,         // the PipeWire connection broke while capturing
};

const std::error_category& streamErrorCategory();
std::error_code make_error_code(StreamError error);

// True for the two system-sound capture codes of our stream category; false for any other
// category, even with the same numbers.
bool isSystemAudioError(std::error_code error);
// The same for an error carried as an exception (a std::system_error holding such a code).
bool isSystemAudioError(const std::exception_ptr& error);
// True for StreamError::userCancelled: the person declined in the desktop's own dialog, which
// the host is not shown as an error.
bool isUserCancellation(std::error_code error);

}  // namespace vantorel

template <>
struct std::is_error_code_enum<vantorel::StreamError> : std::true_type {};
