/*
 * Connects the CaptureRefusal values to std::error_code, so they can travel in a std::system_error
 * and be compared by enumerator.
 */
#include "app/model/CaptureRefusal.h"

#include <string>

namespace vantorel {
namespace {

class CaptureRefusalCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vantorel.capture-refusal"; }
    std::string message(int code) const override {
        switch (static_cast<CaptureRefusal>(code)) {
        case CaptureRefusal::userDeclined:
            return "Screen sharing was declined.";
        case CaptureRefusal::userStopped:
            return "Screen sharing was stopped.";
        }
        // Reached for a number that is no enumerator: 7 gives "Screen sharing was refused (7).".
        return "Screen sharing was refused (" + std::to_string(code) + ").";
    }
};

}  // namespace

const std::error_category& captureRefusalCategory() {
    // Error categories compare by address, so every code must refer to this single instance.
    static const CaptureRefusalCategory category;
    return category;
}

std::error_code make_error_code(CaptureRefusal refusal) {
    return {static_cast<int>(refusal), captureRefusalCategory()};
}

}  // namespace vantorel
