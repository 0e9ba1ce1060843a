/*
 * Splits form text at each "&" and at the first "=" of a pair, then decodes name and value
 * separately. One bad pair makes the whole text fail, so callers never see a partial map.
 */
#include "server/FormData.h"

namespace vantorel::server {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> FormData::decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must be present: "%4" has size 2 and i + 2 is 2, so it is refused, while
            // "%41" gives 4 * 16 + 1 = 65, an "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::map<std::string, std::string, std::less<>>> FormData::parse(std::string_view text,
                                                                               std::size_t maxFields) {
    std::map<std::string, std::string, std::less<>> fields;
    if (text.empty()) return fields;
    std::size_t start = 0;
    // "<=" gives a trailing "&" one more round: after "a=1&" start is 4, the size, and the empty
    // pair is refused.
    while (start <= text.size()) {
        const auto end = std::min(text.find('&', start), text.size());
        const auto pair = text.substr(start, end - start);
        const auto eq = pair.find('=');
        if (pair.empty() || eq == std::string_view::npos) return std::nullopt;
        // Decoding comes after the split, so an escaped "&" or "=" stays part of the data.
        auto name = decode(pair.substr(0, eq));
        auto value = decode(pair.substr(eq + 1));
        if (!name || !value || name->empty()) return std::nullopt;
        if (fields.size() >= maxFields || !fields.emplace(std::move(*name), std::move(*value)).second) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return fields;
}

}  // namespace vantorel::server
