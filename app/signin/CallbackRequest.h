#pragma once
// The sign-in callback's request rules and answers. The browser comes back
// with "GET /callback?code=<one-time code>" on the loopback listener; anything
// that is not exactly that is refused. Pure functions, no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct CallbackRequest {
    // The largest header the listener buffers (the bytes up to CR LF CR LF).
    static constexpr std::size_t maxHeaderBytes = 8192;

    // The one-time code of a complete request header (the bytes before the
    // first CR LF CR LF), or none when the request must be refused. `port` is
    // the listener's port; without one every request is refused.
    static std::optional<std::string> code(std::string_view header, std::optional<std::uint16_t> port);

    // The whole plain-text answer: 200 for a valid request, 400 otherwise.
    static std::string answer(bool valid);
};

}  // namespace vantorel
