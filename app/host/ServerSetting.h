// ServerSetting: the session server the host programs use when no --server is given. An
// organisation sets it once for every user in a system-wide file, a person over it in their
// own:
//   $XDG_CONFIG_HOME/vantorel/vantorel.conf   (default ~/.config/vantorel/vantorel.conf)
//   each folder of $XDG_CONFIG_DIRS in order  (default /etc/xdg/vantorel/vantorel.conf)
// The first of these files that sets "server" wins; else the built-in default (DefaultServer.h).
// A file holds "key = value" lines; "#" or ";" starts a comment line, "[...]" lines are skipped,
// unknown keys are ignored. A value that is not a valid server address (https, or http on
// loopback) is skipped, and said in `problems`, and the next file is asked.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantorel {

struct ServerSetting {
    /// The address to use.
    std::string server;
    /// The file it came from; empty for the built-in default.
    std::filesystem::path from;
    /// Files whose "server" could not be used, each with why.
    std::vector<std::string> problems;

    /// Reads the environment's variable, or null. Default: std::getenv.
    using Environment = std::function<const char*(const char*)>;

    /// The setting as the files (and the built-in default) give it. Never throws.
    static ServerSetting load(const Environment& environment = {});
    /// The person's own file.
    static std::filesystem::path userFile(const Environment& environment = {});
    /// Sets "server" in the person's own file to `server` (checked first), keeping its other
    /// lines; makes the folder when missing. Throws std::runtime_error with the text to show.
    static void saveForUser(const std::string& server, const Environment& environment = {});
};

}  // namespace vantorel
