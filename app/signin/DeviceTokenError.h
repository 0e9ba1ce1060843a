#pragma once
// DeviceTokenError: why reading or writing a stored device token failed, with
// the text shown to the user. Texts name paths, never token contents.
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel {

class DeviceTokenError : public std::exception {
public:
    enum class Kind {
        system,        // a system call failed; errorNumber() is its errno
        noPermission,  // a directory or file has the wrong type, owner or mode
        corruptFile,   // the token file has a bad size, was not read whole, or is not UTF-8
        badEncoding,   // a token to store is empty or longer than 4096 bytes
    };

    // `operation` is a verb for the text ("open", "rename"), `path` what it was applied to.
    static DeviceTokenError system(int errorNumber, std::string_view operation, const std::filesystem::path& path);
    static DeviceTokenError noPermission(const std::filesystem::path& path);
    static DeviceTokenError corruptFile(const std::filesystem::path& path);
    static DeviceTokenError badEncoding();

    Kind kind() const noexcept { return kind_; }
    // The errno of `system`; 0 otherwise.
    int errorNumber() const noexcept { return errorNumber_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DeviceTokenError(Kind kind, int errorNumber, std::string description);

    Kind kind_;
    int errorNumber_;
    std::string description_;
};

}  // namespace vantorel
