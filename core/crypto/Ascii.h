#pragma once
// ASCII case folding for protocol text (host names, header values, e-mail
// addresses as keys): only A-Z change, whatever the process's locale is.
#include <string>
#include <string_view>

namespace vantorel {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
}

}  // namespace vantorel
