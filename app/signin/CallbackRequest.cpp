/*
 * Extracts the code and state from a browser callback's raw header and builds the HTTP text that
 * answers it. parse() checks the request line, then the Host header, then hands the target to
 * callbackOfTarget(), and gives none at the first mismatch. The functions share no state, so their
 * order of use does not matter.
 */
#include "app/signin/CallbackRequest.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <vector>

#include "core/crypto/Utf8.h"

namespace vantorel {

namespace {

// Gives at least one piece, even for empty text, so parse() may use lines.front() unchecked. The
// pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + separator.size());
    }
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The code and state of a request target "/callback?code=<c>&state=<s>" (either
// order), or none. Values are percent-decoded; "+" stays "+". Parsed as HTTP's
// origin form (a path and a query, nothing else): Boost.URL 1.81 fails an
// assertion on some targets with a scheme when parsing them as URI references.
std::optional<CallbackRequest::Callback> callbackOfTarget(std::string_view target) {
    const auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    if (url.path() != "/callback") return std::nullopt;
    if (!url.has_query()) return std::nullopt;
    const auto params = url.encoded_params();
    if (params.size() != 2) return std::nullopt;
    std::optional<std::string> code, state;
    for (const auto param : params) {
        const std::string key = param.key.decode();
        std::optional<std::string>* slot = key == "code" ? &code : key == "state" ? &state : nullptr;
        // A filled slot means a duplicate: "code=a&code=b" passes the count of two but fails at
        // its second item. An item without "=" is refused too.
        if (!slot || *slot || !param.has_value) return std::nullopt;
        std::string value = param.value.decode();
        // Checked after decoding, because "%FF" is plain ASCII in the target but decodes to a byte
        // that UTF-8 never contains.
        if (value.empty() || !isValidUtf8(value)) return std::nullopt;
        *slot = std::move(value);
    }
    if (!code || !state) return std::nullopt;
    return CallbackRequest::Callback{std::move(*code), std::move(*state)};
}

}  // namespace

std::optional<CallbackRequest::Callback> CallbackRequest::parse(std::string_view rawHeader,
                                                                std::optional<std::uint16_t> port) {
    if (!port) return std::nullopt;
    // The line and request pieces below are views into this string, so it must live until the
    // target has been parsed.
    const std::string header = decodeUtf8Lossy(rawHeader);
    const std::vector<std::string_view> lines = split(header, "\r\n");

    std::vector<std::string_view> requestLine;
    // Dropping empty pieces makes a run of spaces count as one separator. Three parts must remain,
    // of which the last, the HTTP version, is not examined.
    for (std::string_view piece : split(lines.front(), " "))
        if (!piece.empty()) requestLine.push_back(piece);
    if (requestLine.size() != 3 || requestLine[0] != "GET") return std::nullopt;

    std::vector<std::string> hostLines;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string lower = asciiLower(lines[i]);
        if (lower.rfind("host:", 0) == 0) hostLines.push_back(std::move(lower));
    }
    if (hostLines.size() != 1 || hostLines.front() != "host: 127.0.0.1:" + std::to_string(*port)) return std::nullopt;

    return callbackOfTarget(requestLine[1]);
}

std::string CallbackRequest::answer(Outcome outcome, std::string_view account) {
    std::string_view status;
    std::string body;
    switch (outcome) {
    case Outcome::signedIn:
        status = "200 OK";
        if (!account.empty()) body = "Signed in as " + std::string(account) + ". ";
        body += "Return to Vantorel to continue.";
        break;
    case Outcome::invalid:
        status = "400 Bad Request";
        body = "Invalid callback.";
        break;
    case Outcome::refused:
        status = "400 Bad Request";
        body = "The server did not accept this sign-in. Go back to the sign-in page and sign in again.";
        break;
    case Outcome::busy:
        status = "409 Conflict";
        body = "Vantorel is already finishing this sign-in. Return to Vantorel.";
        break;
    case Outcome::failed:
        status = "502 Bad Gateway";
        body = "Vantorel could not finish signing in. Return to Vantorel to see why.";
        break;
    }
    std::string out = "HTTP/1.1 ";
    out += status;
    out +=
        "\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nConnection: close\r\n"
        "Content-Length: ";
    // size() counts bytes, as Content-Length requires, so an account with multi-byte characters
    // still gets the right length.
    out += std::to_string(body.size());
    out += "\r\n\r\n";
    out += body;
    return out;
}

}  // namespace vantorel
