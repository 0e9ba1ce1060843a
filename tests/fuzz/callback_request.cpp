// The sign-in callback's request parser on any header bytes. Without a port
// every request is refused; a code and state it accepts, sent back
// percent-encoded in the plainest valid request, are accepted again unchanged.
#include "app/signin/CallbackRequest.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantorel::CallbackRequest;
    if (size > CallbackRequest::maxHeaderBytes) return -1;
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    constexpr std::uint16_t port = 49152;

    if (CallbackRequest::parse(header, std::nullopt)) __builtin_trap();
    const auto callback = CallbackRequest::parse(header, port);
    if (!callback) return 0;
    if (callback->code.empty() || callback->state.empty()) __builtin_trap();
    const std::string again = "GET /callback?state=" + percentEncoded(callback->state) +
                              "&code=" + percentEncoded(callback->code) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: fuzz";
    const auto reparsed = CallbackRequest::parse(again, port);
    if (!reparsed || reparsed->code != callback->code || reparsed->state != callback->state) __builtin_trap();
    return 0;
}
