/*
 * Turns terminal or piped input into a device token in two separate steps. Reading returns the raw
 * text with its line break, or none past the byte limit, and switches the terminal's echo back
 * before it returns. Checking then trims white space and matches the whole remainder, without
 * touching any stream.
 */
#include "app/terminal/TokenInput.h"

#include "app/signin/DeviceTokenFiles.h"

#include <termios.h>
#include <unistd.h>

namespace vantorel {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> deviceTokenFromInput(std::string_view input) {
    while (!input.empty() && isSpace(input.front())) input.remove_prefix(1);
    while (!input.empty() && isSpace(input.back())) input.remove_suffix(1);
    if (input.empty() || input.size() > DeviceTokenFiles::maxTokenBytes) return std::nullopt;
    std::size_t i = 0;
    while (i < input.size() && isTokenCharacter(input[i])) ++i;
    // Padding alone is no token: "==" stops here, while "ab==" goes on to consume its two signs
    // below and ends with i at 4, the full size.
    if (i == 0) return std::nullopt;
    while (i < input.size() && input[i] == '=') ++i;
    if (i != input.size()) return std::nullopt;
    return std::string(input);
}

std::optional<std::string> readTokenInput(std::FILE* input, std::size_t limit) {
    const int fd = fileno(input);
    const bool terminal = isatty(fd);
    termios saved{};
    if (terminal) {
        std::fputs("Device token: ", stderr);
        std::fflush(stderr);
        tcgetattr(fd, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSANOW, &quiet);
    }
    std::string text;
    bool tooLong = false;
    for (int c; (c = std::fgetc(input)) != EOF;) {
        // Tested after a byte was read, so input of exactly `limit` bytes passes and one more byte
        // sets tooLong. Leaving by break lets the echo be restored first.
        if (text.size() >= limit) {
            tooLong = true;
            break;
        }
        text += static_cast<char>(c);
        if (terminal && c == '\n') break;
    }
    if (terminal) {
        tcsetattr(fd, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (tooLong) return std::nullopt;
    return text;
}

}  // namespace vantorel
