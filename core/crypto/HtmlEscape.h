#pragma once
// Text placed into HTML (an attribute value or element content) with the five characters
// that could end it escaped, for the pages the sign-in serves on both sides.
#include <string>
#include <string_view>

namespace vantorel {

inline std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace vantorel
