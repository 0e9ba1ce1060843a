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
};

const std::error_category& streamErrorCategory();
std::error_code make_error_code(StreamError error);

// True for the two system-sound capture codes of our stream category; false for any other
// category, even with the same numbers.
bool isSystemAudioError(std::error_code error);
// The same for an error carried as an exception (a std::system_error holding such a code).
bool isSystemAudioError(const std::exception_ptr& error);

}  // namespace vantorel

template <>
struct std::is_error_code_enum<vantorel::StreamError> : std::true_type {};
