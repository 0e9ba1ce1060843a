#pragma once
// DeviceTokenFiles: the device token store. One file per server address in a
// private directory (mode 0700), each holding one token (mode 0600), so the
// host stays signed in across restarts. No Qt.
//
// A value type; every operation is synchronous and runs on the caller's
// thread. Directories and files with a foreign owner, extra permission bits
// or the wrong type are never used or repaired. Failures throw
// DeviceTokenError; a failed write leaves the previous file untouched.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

class DeviceTokenFiles {
public:
    static constexpr std::size_t maxTokenBytes = 4096;

    // A store in `directory`. A write creates `directory` itself when missing
    // (never its parents unless `createParents`, which makes every missing
    // ancestor with mode 0700).
    explicit DeviceTokenFiles(std::filesystem::path directory, bool createParents = false);

    // The process-wide store in "$XDG_DATA_HOME/io.vantorel.desktop.credentials"
    // ($XDG_DATA_HOME defaults to ~/.local/share and is created with mode 0700
    // by the first write when missing). Built on first use; thread-safe.
    static const DeviceTokenFiles& standard();
    // The standard directory for the given environment values (null = unset).
    static std::filesystem::path standardDirectory(const char* xdgDataHome, const char* home);

    const std::filesystem::path& directory() const noexcept { return directory_; }

    // The stored token for `server` (the address text exactly as configured),
    // or none when nothing is stored. Never creates or changes anything.
    std::optional<std::string> read(std::string_view server) const;

    // Stores `token` for `server`, atomically replacing any previous one, or
    // removes the stored token when `token` is none.
    void write(std::string_view server, const std::optional<std::string>& token) const;

    // The token file of `server`: the SHA-256 of its text in lower-case hex.
    std::filesystem::path file(std::string_view server) const;

private:
    // Whether the directory is usable; false only when it is missing and
    // `create` is false. Throws when it exists but is not private to us.
    bool checkDirectory(bool create) const;
    void createParents() const;

    std::filesystem::path directory_;
    bool createParents_;
};

}  // namespace vantorel
