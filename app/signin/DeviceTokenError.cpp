/*
 * Builds the errors of the token store through named factories, each of which fixes the kind and
 * composes the full sentence at once, so what() only returns stored text.
 */
#include "app/signin/DeviceTokenError.h"

#include <system_error>

namespace vantorel {

DeviceTokenError::DeviceTokenError(Kind kind, int errorNumber, std::string description)
    : kind_(kind), errorNumber_(errorNumber), description_(std::move(description)) {}

// The caller must pass errno before another call can change it. ENOENT with "open" and "/a/b"
// gives "Could not open /a/b: No such file or directory."
DeviceTokenError DeviceTokenError::system(int errorNumber, std::string_view operation,
                                          const std::filesystem::path& path) {
    std::string text = "Could not ";
    text += operation;
    text += " ";
    text += path.string();
    text += ": ";
    text += std::generic_category().message(errorNumber);
    text += ".";
    return DeviceTokenError(Kind::system, errorNumber, std::move(text));
}

// The number is 0 because a check failed here, not a system call.
DeviceTokenError DeviceTokenError::noPermission(const std::filesystem::path& path) {
    return DeviceTokenError(
        Kind::noPermission, 0,
        "No permission to use " + path.string() + ": it must be private to you (owner only) and of the right type.");
}

DeviceTokenError DeviceTokenError::corruptFile(const std::filesystem::path& path) {
    return DeviceTokenError(Kind::corruptFile, 0, "The saved sign-in file " + path.string() + " is corrupt.");
}

DeviceTokenError DeviceTokenError::badEncoding() {
    return DeviceTokenError(Kind::badEncoding, 0,
                            "The device token cannot be saved: it must be 1 to 4096 bytes of UTF-8.");
}

}  // namespace vantorel
