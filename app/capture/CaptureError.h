// CaptureError: a capture failure that carries the text shown to the host. Shared by the
// screen pipeline, the encoder, the sound capture and the controller.
#pragma once

#include <stdexcept>
#include <string>

namespace vantorel {

class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace vantorel
