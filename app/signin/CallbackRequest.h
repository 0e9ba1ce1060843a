#pragma once
// The sign-in callback's request rules and answers. The browser comes back
// with "GET /callback?code=<one-time code>&state=<the sign-in's state>" on the
// loopback listener; anything that is not exactly that is refused. Pure
// functions, no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

struct CallbackRequest {
    // The largest header the listener buffers (the bytes up to CR LF CR LF).
    static constexpr std::size_t maxHeaderBytes = 8192;

    struct Callback {
        std::string code;
        std::string state;
    };

    // The code and state of a complete request header (the bytes before the
    // first CR LF CR LF), or none when the request must be refused: the query
    // is exactly the two non-empty items "code" and "state", in either order.
    // `port` is the listener's port; without one every request is refused.
    static std::optional<Callback> parse(std::string_view header, std::optional<std::uint16_t> port);

    // What the browser is told.
    enum class Outcome {
        signedIn,  // 200, naming the account when known
        invalid,   // 400: malformed, or not this sign-in's state
        refused,   // 400: the server did not accept the code; the sign-in goes on
        busy,      // 409: another callback of this sign-in is being completed
        failed,    // 502: the server could not be asked; the sign-in ended
    };
    // The whole plain-text answer. `account`: the signed-in e-mail address.
    static std::string answer(Outcome outcome, std::string_view account = {});
    // The answer to a valid request before this version: 200 or 400.
    static std::string answer(bool valid) { return answer(valid ? Outcome::signedIn : Outcome::invalid); }
};

}  // namespace vantorel
