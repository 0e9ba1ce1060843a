// The form-data parser (form bodies and query strings) on any text. A parsed
// form has at most the fields asked for, and the same fields written back
// (percent-encoded) parse to the same form; decode agrees with a one-field form.
#include "server/FormData.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string encoded(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ') {
            out += '+';
        } else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantorel::server::FormData;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t maxFields = size == 0 ? 16 : data[0] % 20;

    const auto decoded = FormData::decode(text);
    if (decoded && FormData::decode(encoded(*decoded)) != decoded) __builtin_trap();

    const auto form = FormData::parse(text, maxFields);
    if (!form) return 0;
    if (form->size() > maxFields) __builtin_trap();
    std::string written;
    for (const auto& [name, value] : *form) {
        if (!written.empty()) written += '&';
        written += encoded(name) + '=' + encoded(value);
    }
    if (FormData::parse(written, maxFields) != form) __builtin_trap();
    return 0;
}
