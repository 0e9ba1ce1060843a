#include "app/host/ServerSetting.h"

#include "app/host/DefaultServer.h"
#include "core/models/ErrorText.h"
#include "core/models/ServerAddress.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace vantorel {

namespace {

const char* variable(const ServerSetting::Environment& environment, const char* name) {
    const char* value = environment ? environment(name) : std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The key of a "key = value" line, or none for a comment, a section or a line without "=".
std::optional<std::pair<std::string, std::string>> setting(const std::string& line) {
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[') return std::nullopt;
    const auto equals = text.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return std::make_pair(trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)));
}

// The folders to look in, the person's own first.
std::vector<std::filesystem::path> folders(const ServerSetting::Environment& environment) {
    std::vector<std::filesystem::path> found{ServerSetting::userFile(environment).parent_path()};
    std::string dirs = variable(environment, "XDG_CONFIG_DIRS") ? variable(environment, "XDG_CONFIG_DIRS") : "/etc/xdg";
    std::stringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        // The XDG base directory rules take absolute paths only; a relative one is ignored.
        if (!dir.empty() && dir[0] == '/') found.push_back(std::filesystem::path(dir) / "vantorel");
    }
    return found;
}

}  // namespace

std::filesystem::path ServerSetting::userFile(const Environment& environment) {
    std::filesystem::path base;
    if (const char* home = variable(environment, "XDG_CONFIG_HOME"); home && home[0] == '/') {
        base = home;
    } else if (const char* user = variable(environment, "HOME")) {
        base = std::filesystem::path(user) / ".config";
    } else {
        base = "/nonexistent/.config";
    }
    return base / "vantorel" / "vantorel.conf";
}

ServerSetting ServerSetting::load(const Environment& environment) {
    ServerSetting result;
    for (const auto& folder : folders(environment)) {
        const std::filesystem::path file = folder / "vantorel.conf";
        std::ifstream in(file);
        if (!in) continue;
        std::optional<std::string> value;
        for (std::string line; std::getline(in, line);) {
            if (auto entry = setting(line); entry && entry->first == "server") value = entry->second;
        }
        if (!value) continue;
        try {
            const ServerAddress address(*value);
            result.server = *value;
            result.from = file;
            return result;
        } catch (...) {
            result.problems.push_back(file.string() + ": server " + *value + ": " +
                                      errorDescription(std::current_exception()));
        }
    }
    result.server = defaultServer;
    return result;
}

void ServerSetting::saveForUser(const std::string& server, const Environment& environment) {
    // One line of the file: a line break could add settings of its own.
    for (const char c : server) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw std::runtime_error("Use an HTTPS server URL.");
    }
    try {
        const ServerAddress address(server);
    } catch (...) {
        throw std::runtime_error(errorDescription(std::current_exception()));
    }
    const std::filesystem::path file = userFile(environment);
    std::vector<std::string> lines;
    bool replaced = false;
    if (std::ifstream in(file); in) {
        for (std::string line; std::getline(in, line);) {
            if (auto entry = setting(line); entry && entry->first == "server") {
                if (replaced) continue;
                line = "server = " + server;
                replaced = true;
            }
            lines.push_back(line);
        }
    }
    if (!replaced) lines.push_back("server = " + server);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::runtime_error("Could not make " + file.parent_path().string() + ": " + error.message() + ".");
    // Written beside the file and moved over it, so a failure leaves the old file whole.
    const std::filesystem::path partial = file.string() + ".new";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (const auto& line : lines) out << line << '\n';
        out.flush();
        if (!out) throw std::runtime_error("Could not write " + partial.string() + ".");
    }
    std::filesystem::rename(partial, file, error);
    if (error) {
        std::filesystem::remove(partial, error);
        throw std::runtime_error("Could not save " + file.string() + ".");
    }
}

}  // namespace vantorel
