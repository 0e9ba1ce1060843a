// The device-token file reader on any bytes on disk. The reader returns the
// file's bytes exactly when they are a token (1 to 4096 bytes of UTF-8) and
// otherwise throws DeviceTokenError saying the file is corrupt; a token read
// is stored and read back unchanged. UTF-8 validity is judged independently,
// by Boost.JSON's string parser.
#include "app/signin/DeviceTokenError.h"
#include "app/signin/DeviceTokenFiles.h"

#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using vantorel::DeviceTokenError;
using vantorel::DeviceTokenFiles;

constexpr std::string_view server = "https://sessions.example.org";

const DeviceTokenFiles& store() {
    static const DeviceTokenFiles files = [] {
        // $TMPDIR (scripts/fuzz.sh gives each run its own), else in memory where
        // there is a tmpfs: every stored token is synced to disk.
        const std::filesystem::path temporary = std::getenv("TMPDIR") || !std::filesystem::is_directory("/dev/shm")
                                                    ? std::filesystem::temp_directory_path()
                                                    : std::filesystem::path("/dev/shm");
        std::string base = temporary / "vantorel-fuzz-tokens-XXXXXX";
        if (!::mkdtemp(base.data())) std::abort();
        std::atexit([] { std::filesystem::remove_all(store().directory()); });
        return DeviceTokenFiles(std::filesystem::path(base) / "store");
    }();
    return files;
}

// Whether `bytes` is UTF-8, as a JSON string parser sees it.
bool isUtf8(std::string_view bytes) {
    std::string quoted = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    boost::system::error_code ec;
    boost::json::parse(quoted, ec);
    return !ec;
}

void writeRaw(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DeviceTokenFiles& files = store();
    static const bool made = (files.write(server, "seed"), true);
    (void)made;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    writeRaw(files.file(server), data, size);

    const bool isToken = size >= 1 && size <= DeviceTokenFiles::maxTokenBytes && isUtf8(bytes);
    std::optional<std::string> token;
    try {
        token = files.read(server);
    } catch (const DeviceTokenError& error) {
        if (isToken || error.kind() != DeviceTokenError::Kind::corruptFile) __builtin_trap();
        return 0;
    }
    if (!isToken || token != bytes) __builtin_trap();

    files.write(server, token);
    if (files.read(server) != token) __builtin_trap();
    return 0;
}
