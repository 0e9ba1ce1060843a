/*
 * Answers the server's HTTP requests and decides which WebSocket upgrades may proceed. handle()
 * wraps route(), which checks the Host header, picks an endpoint by path and method, and leaves
 * the shared headers to finish(). Account calls are sent to the storage executor and password
 * checks to the kdf executor while the coroutine waits. Signing in is a chain: the page carries
 * the app's challenge, a posted form earns a code tied to it, exchangeCode() trades code and
 * verifier for a token, and that token then opens sessions.
 */
#include "server/HttpApi.h"

#include "core/crypto/Ascii.h"

#include "core/async/AwaitOn.h"
#include "core/wire/Channel.h"
#include "core/wire/DecodingError.h"
#include "core/wire/HttpBodies.h"
#include "core/wire/Protocol.h"
#include "core/wire/SessionCredentials.h"
#include "core/wire/TextRules.h"
#include "server/FormData.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/PasswordHash.h"
#include "server/Secrets.h"
#include "server/SignInPage.h"

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <charconv>

namespace vantorel::server {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

constexpr std::string_view apiCsp = "default-src 'none'; frame-ancestors 'none'";
// The loopback address is listed because a successful form post is answered with a redirect to the
// app's callback there, and some browsers apply form-action to the redirect as well as to the
// first target. The port is a wildcard since the app chooses it for each sign-in.
constexpr std::string_view signInCsp =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*; "
    "frame-ancestors 'none'; base-uri 'none'";
constexpr std::string_view helperCsp =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; media-src 'self' blob:; worker-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// The common headers are added by HttpApi::finish on the way out.
HttpApi::Response baseResponse(const HttpApi::Request& request, http::status status) {
    HttpApi::Response response{status, request.version()};
    // Mirrors the client's wish: a request that asks for the connection to close gets a response
    // that says so too.
    response.keep_alive(request.keep_alive());
    return response;
}

HttpApi::Response jsonResponse(const HttpApi::Request& request, http::status status, const json::value& body) {
    auto response = baseResponse(request, status);
    response.set(http::field::content_type, "application/json");
    response.set("Content-Security-Policy", apiCsp);
    response.body() = json::serialize(body);
    // Must follow the body assignment, because it derives Content-Length from the body's size at
    // this moment.
    response.prepare_payload();
    return response;
}

HttpApi::Response errorResponse(const HttpApi::Request& request, http::status status, std::string_view code) {
    auto response = jsonResponse(request, status, wire::HttpErrorBody{std::string(code)}.toJson());
    // HTTP requires a 401 to name the scheme the client should use, here the bearer token read by
    // bearerAccount().
    if (status == http::status::unauthorized) response.set(http::field::www_authenticate, "Bearer");
    return response;
}

HttpApi::Response htmlResponse(const HttpApi::Request& request, http::status status, std::string body,
                               std::string_view csp) {
    auto response = baseResponse(request, status);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.set("Content-Security-Policy", csp);
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// The sign-in page and its answers: the form posts to its own origin, so the
// browser may tell the server that origin (and no more elsewhere).
HttpApi::Response signInResponse(const HttpApi::Request& request, http::status status, std::string body) {
    auto response = htmlResponse(request, status, std::move(body), signInCsp);
    response.set("Referrer-Policy", "same-origin");
    return response;
}

HttpApi::Response busyResponse(const HttpApi::Request& request, http::status status, std::string_view message,
                               std::chrono::seconds retryAfter) {
    auto response = signInResponse(request, status, SignInPage::notice("Busy", message));
    response.set(http::field::retry_after, std::to_string(retryAfter.count()));
    return response;
}

// Decimal 1 to 65535 without sign or leading zero.
bool isPortText(std::string_view text) {
    // The text later goes unescaped into the callback URL, so nothing but digits may pass. Five
    // characters at most keep the value within 99999, so it cannot overflow. For example, "65536"
    // parses but fails the range, "080" fails on its leading zero, and "80a" stops the parser
    // before the end of the text.
    if (text.empty() || text.size() > 5 || text[0] == '0') return false;
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && value >= 1 && value <= 65535;
}

// The app's "state": 43 to 128 base64url characters (it sends 43).
bool isSignInState(std::string_view text) { return isBase64UrlToken(text, 43, 128); }

// Without a "?" find() gives npos and substr() returns the whole target; "/account?port=80" gives
// "/account".
std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// Tells a missing query from an empty one: "/account" gives nullopt, "/account?" an empty text.
std::optional<std::string_view> queryOf(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    return target.substr(q + 1);
}

// Parameters by value: the coroutine frame owns them while it runs elsewhere.
asio::awaitable<bool> verifyPassword(std::string password, std::string stored) {
    co_return PasswordHash::verify(password, stored);
}

// Runs on the executor it is spawned on; the callable is owned by the frame.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> callOn(F f) {
    co_return f();
}

// Allows 1 to 256 visible ASCII characters, so spaces, control characters and oversized values are
// dropped before they cost a database call.
bool isPrintableToken(std::string_view token) {
    if (token.empty() || token.size() > 256) return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

}  // namespace

HttpApi::HttpApi(const ServerConfig& config, AccountStore& accounts, RoomRegistry& rooms, const StaticFiles& files,
                 asio::any_io_executor kdf, asio::any_io_executor storage)
    : config_(config),
      accounts_(accounts),
      rooms_(rooms),
      files_(files),
      kdf_(std::move(kdf)),
      storage_(std::move(storage)),
      throttle_(config.limits.passwordChecks) {
    // Unknown accounts are checked against this, at the cost of the stored
    // hashes, so both cases take the same time. (Storage is not running yet.)
    dummyPasswordHash_ = PasswordHash::dummy(accounts_.typicalPasswordIterations().value_or(config.passwordIterations));
    // Fills the accepted hosts and origins for the configured port. Calling setPort() again with
    // another port rebuilds both sets from scratch.
    setPort(config.port);
}

// Runs `f` on the storage executor and resumes with its result; an exception from it reaches the
// caller. The callable is moved into the coroutine that runs it, so callers capture their strings
// by value. The clock starts before the hop, so the measured time includes waiting for the
// executor as well as the call itself.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> HttpApi::onStorage(F f) {
    const auto started = std::chrono::steady_clock::now();
    struct Timed {  // observed however the call ends
        std::chrono::steady_clock::time_point started;
        ~Timed() { metrics().databaseCall(std::chrono::steady_clock::now() - started); }
    } timed{started};
    co_return co_await awaitOn(storage_, callOn(std::move(f)));
}

void HttpApi::finish(Response& response) const {
    // Only fills in what is absent. That is how the sign-in page keeps its own Referrer-Policy and
    // the HTML and static responses their own Content-Security-Policy; an unconditional set would
    // overwrite them.
    const auto byDefault = [&response](auto name, std::string_view value) {
        if (response.find(name) == response.end()) response.set(name, value);
    };
    byDefault(http::field::server, "vantorel-server");
    byDefault(http::field::cache_control, "no-store");
    byDefault("X-Content-Type-Options", "nosniff");
    byDefault("Referrer-Policy", "no-referrer");
    byDefault("X-Frame-Options", "DENY");
    byDefault("Content-Security-Policy", apiCsp);
    if (config_.isTls()) response.set(http::field::strict_transport_security, "max-age=31536000");
}

// Tells whether a header line continues on the next one, that is, whether a line starts with a
// space or tab. The head is cut just after the last header's line end, so a body that starts with
// a space does not count. "A: b\r\n c\r\n\r\n" has a space after its first line feed and gives
// true; "A: b\r\n\r\n c" is cut to "A: b\r\n", where nothing follows the line feed, and gives
// false.
bool foldsHeaderLines(std::string_view head) {
    const auto end = head.find("\r\n\r\n");
    if (end != std::string_view::npos) head = head.substr(0, end + 2);
    for (auto at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
         at = head.find('\n', at + 1)) {
        if (head[at + 1] == ' ' || head[at + 1] == '\t') return true;
    }
    return false;
}

// Needs only an HTTP version, so it can answer when there is no Request to copy settings from. It
// announces that the connection closes, and calls finish() itself because its response does not
// pass through handle(); the Content-Security-Policy comes from the defaults there.
HttpApi::Response HttpApi::badRequest(unsigned version) const {
    Response response{http::status::bad_request, version};
    response.set(http::field::content_type, "application/json");
    response.body() = json::serialize(wire::HttpErrorBody{std::string(wire::httpBadRequest)}.toJson());
    response.keep_alive(false);
    response.prepare_payload();
    finish(response);
    return response;
}

// Finished here so that it can be sent directly. When handle() uses it, finish() runs a second
// time and changes nothing.
HttpApi::Response HttpApi::unavailable(const Request& request) const {
    auto response = errorResponse(request, http::status::service_unavailable, wire::codeUnavailable);
    finish(response);
    return response;
}

// Rebuilds the names this server answers to. The configured origin must contain "://", since the
// host is taken from the text after it. With no configured origin and a listen address that is not
// loopback, both sets stay empty and each request is refused for its host.
void HttpApi::setPort(std::uint16_t port) {
    hosts_.clear();
    origins_.clear();
    const std::string scheme = config_.isTls() ? "https" : "http";
    const std::string defaultPort = config_.isTls() ? "443" : "80";
    if (config_.origin) {
        const std::string origin = asciiLower(*config_.origin);
        const std::string host = origin.substr(origin.find("://") + 3);
        origins_.insert(origin);
        hosts_.insert(host);
        // Browsers leave the scheme's default port out of Host and Origin, so both spellings must
        // match. Under TLS a configured host "h" also allows "h:443", and "h:443" also allows "h",
        // but "h:8443" is accepted only as written. The "]" test catches a bare IPv6 literal,
        // whose colons are not a port separator.
        if (host.find(':') == std::string::npos || host.ends_with("]")) {
            hosts_.insert(host + ":" + defaultPort);
        } else if (host.ends_with(":" + defaultPort)) {
            const auto bare = host.substr(0, host.size() - defaultPort.size() - 1);
            hosts_.insert(bare);
            origins_.insert(scheme + "://" + bare);
        }
    }
    // The loopback names are added only when the server listens on loopback, and with the port
    // attached.
    if (isLoopbackAddress(config_.listenAddress)) {
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
            const std::string host = std::string(name) + ":" + std::to_string(port);
            hosts_.insert(host);
            origins_.insert(scheme + "://" + host);
        }
    }
}

// Ignores case, as the stored names are lower case. A web page whose domain has been pointed at
// this server's address still sends that domain as its Host, and so it is turned away here.
bool HttpApi::hostAllowed(std::string_view host) const { return hosts_.contains(asciiLower(host)); }

bool HttpApi::originAllowed(std::string_view origin) const { return origins_.contains(asciiLower(origin)); }

// Yields the account behind the Authorization header, or nullopt. The scheme matches in any case,
// and "bearer " with its space is the 7 characters cut off. A missing or malformed header ends
// early, without a storage call and without being counted as a token check; only tokens that were
// looked up reach the metric.
asio::awaitable<std::optional<Account>> HttpApi::bearerAccount(const Request& request) {
    const auto header = request[http::field::authorization];
    if (header.size() < 7 || asciiLower(header.substr(0, 7)) != "bearer ") co_return std::nullopt;
    std::string token(header.substr(7));
    if (!isPrintableToken(token)) co_return std::nullopt;
    auto lookup = [&store = accounts_, token] { return store.accountForToken(token); };
    std::optional<Account> account = co_await onStorage(lookup);
    metrics().tokenCheck(account.has_value());
    co_return account;
}

std::variant<SocketTarget, HttpApi::Response> HttpApi::upgradeTarget(const Request& request) const {
    auto target = upgradeRoute(request);
    // An upgrade refusal does not pass through handle(), so the common headers are added here.
    if (auto* refusal = std::get_if<Response>(&target)) finish(*refusal);
    return target;
}

// Settles only where a socket request is headed: the role in the result is what the path claims,
// and no token is examined. Host and Origin are tested before the path, so a foreign page cannot
// learn from the answer which paths exist. The target is matched whole, so a path with a query
// string after the role or channel is not found.
std::variant<SocketTarget, HttpApi::Response> HttpApi::upgradeRoute(const Request& request) const {
    if (!hostAllowed(request[http::field::host])) {
        return errorResponse(request, http::status::bad_request, wire::httpInvalidHost);
    }
    // Browsers always send an Origin; only the server's own page may open a socket.
    if (request.find(http::field::origin) != request.end() && !originAllowed(request[http::field::origin])) {
        return errorResponse(request, http::status::forbidden, wire::httpForbiddenOrigin);
    }
    if (request.method() != http::verb::get)
        return errorResponse(request, http::status::bad_request, wire::codeInvalidRequest);
    // /ws/<room>/host/<channel> or /ws/<room>/helper
    std::string_view path = request.target();
    if (!path.starts_with("/ws/")) return errorResponse(request, http::status::not_found, wire::httpNotFound);
    // From "/ws/r1/host/x" this leaves "r1/host/x": the first slash splits it into the room "r1"
    // and the rest "host/x".
    path.remove_prefix(4);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return errorResponse(request, http::status::not_found, wire::httpNotFound);
    const auto room = path.substr(0, slash);
    const auto rest = path.substr(slash + 1);
    if (!wire::isIdentifier(room)) return errorResponse(request, http::status::not_found, wire::httpNotFound);
    SocketTarget target;
    target.roomId = std::string(room);
    if (rest == wire::roleHelper) {
        target.role = SocketTarget::Role::helper;
        return target;
    }
    // The slash must come directly after the role, so "hosts/x" falls through to the 404 below, as
    // does a channel that channelFromName() does not recognise.
    if (rest.starts_with(wire::roleHost) && rest.substr(wire::roleHost.size()).starts_with('/')) {
        if (auto channel = channelFromName(rest.substr(wire::roleHost.size() + 1))) {
            target.role = SocketTarget::Role::host;
            target.channel = *channel;
            return target;
        }
    }
    return errorResponse(request, http::status::not_found, wire::httpNotFound);
}

// Turns a std::exception from an endpoint into a logged 503, so a storage failure costs one
// request and does not escape into the caller. `request` is held by reference and must outlive the
// coroutine, while `client` is a copy in this frame that route() can refer to across its
// suspensions.
asio::awaitable<HttpApi::Response> HttpApi::handle(const Request& request, std::string client) {
    Response response;
    bool failed = false;
    try {
        response = co_await route(request, client);
    } catch (const std::exception& error) {
        // The database locked for longer than its busy timeout, and the like.
        logEvent("request_failed", std::string("request failed: ") + error.what(), {}, client, "error");
        failed = true;
    }
    if (failed) response = unavailable(request);
    finish(response);
    co_return response;
}

// The fixed paths are compared before the static files, so a file of the same name cannot replace
// an endpoint. A known path with the wrong method gets 405. Static files and "/" answer only GET,
// and any other method there ends in the 404.
asio::awaitable<HttpApi::Response> HttpApi::route(const Request& request, const std::string& client) {
    if (!hostAllowed(request[http::field::host])) {
        co_return errorResponse(request, http::status::bad_request, wire::httpInvalidHost);
    }
    const std::string_view target = request.target();
    const auto path = pathOf(target);
    const auto method = request.method();
    if (path == "/api/sessions") {
        if (method != http::verb::post)
            co_return errorResponse(request, http::status::method_not_allowed, wire::httpMethod);
        co_return co_await createSession(request);
    }
    if (path == "/api/account/device/token") {
        if (method != http::verb::post)
            co_return errorResponse(request, http::status::method_not_allowed, wire::httpMethod);
        co_return co_await exchangeCode(request);
    }
    if (path == "/api/account/me") {
        if (method != http::verb::get)
            co_return errorResponse(request, http::status::method_not_allowed, wire::httpMethod);
        co_return co_await accountMe(request);
    }
    if (path == "/account") {
        if (method == http::verb::get) co_return signInPage(request);
        if (method == http::verb::post) {
            co_return co_await signIn(request, client);
        }
        co_return errorResponse(request, http::status::method_not_allowed, wire::httpMethod);
    }
    // This lookup is what lets staticFile() use its pointer without a check.
    if (method == http::verb::get && files_.find(path)) co_return staticFile(request);
    if (method == http::verb::get && path == "/") {
        auto response = baseResponse(request, http::status::ok);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "Vantorel session server\n";
        response.prepare_payload();
        co_return response;
    }
    co_return errorResponse(request, http::status::not_found, wire::httpNotFound);
}

// Authenticates first, so a caller without a valid token learns nothing about limits or draining.
// The replies tell the cases apart: 429 when the account has reached its own limit, 503 with
// differing codes when the instance is draining or full.
asio::awaitable<HttpApi::Response> HttpApi::createSession(const Request& request) {
    std::optional<Account> account = co_await bearerAccount(request);
    if (!account) co_return errorResponse(request, http::status::unauthorized, wire::codeUnauthorized);
    auto created = rooms_.create(account->id, account->email);
    if (auto* refusal = std::get_if<RoomRegistry::Refusal>(&created)) {
        switch (*refusal) {
        case RoomRegistry::Refusal::accountLimit:
            metrics().roomRefused(RoomRefusal::accountLimit);
            co_return errorResponse(request, http::status::too_many_requests, wire::httpRoomLimit);
        case RoomRegistry::Refusal::draining:
            // The instance is being taken out: the host says so and can try again later.
            metrics().roomRefused(RoomRefusal::draining);
            co_return errorResponse(request, http::status::service_unavailable, wire::httpDraining);
        case RoomRegistry::Refusal::serverLimit:
            break;
        }
        metrics().roomRefused(RoomRefusal::serverLimit);
        co_return errorResponse(request, http::status::service_unavailable, wire::httpServerFull);
    }
    metrics().roomCreated();
    auto& room = std::get<RoomRegistry::Created>(created);
    // One clock reading serves both fields: the expiry is computed from it and it is sent along as
    // serverNow, so a client can work out the remaining time without relying on its own clock.
    const std::int64_t now = Room::wallClockMs();
    SessionCredentials credentials;
    credentials.roomId = room.room->id();
    credentials.hostToken = room.hostToken;
    credentials.helperToken = room.helperToken;
    credentials.expiresAt = static_cast<double>(room.room->expiresAtMs(now));
    credentials.serverNow = now;
    // The body carries both room tokens; the no-store default added by finish() keeps it out of
    // caches.
    co_return jsonResponse(request, http::status::created, credentials.toJson());
}

asio::awaitable<HttpApi::Response> HttpApi::exchangeCode(const Request& request) {
    const auto contentType = asciiLower(request[http::field::content_type]);
    // A prefix test, so "application/json; charset=utf-8" is accepted as well.
    if (!contentType.starts_with("application/json")) {
        co_return errorResponse(request, http::status::unsupported_media_type, wire::codeInvalidRequest);
    }
    boost::system::error_code ec;
    const json::value body = json::parse(request.body(), ec);
    if (ec || !body.is_object()) co_return errorResponse(request, http::status::bad_request, wire::codeInvalidRequest);
    // Stays empty when decoding throws, so a body of the wrong shape and a malformed code or
    // verifier meet in the same 400 below, before any storage call.
    std::optional<wire::DeviceCodeExchange> exchanged;
    try {
        exchanged = wire::DeviceCodeExchange::fromJson(body);
    } catch (const DecodingError&) {}
    if (!exchanged || !isBase64UrlToken(exchanged->code, 43, 43) || !isPkceVerifier(exchanged->verifier)) {
        co_return errorResponse(request, http::status::bad_request, wire::codeInvalidRequest);
    }
    // The strings are moved into the callable, so `exchanged` must not be read after this.
    auto exchange = [&store = accounts_, code = std::move(exchanged->code), verifier = std::move(exchanged->verifier)] {
        return store.exchangeCode(code, verifier);
    };
    std::optional<std::string> token = co_await onStorage(exchange);
    // The store gives no reason, so each rejected code or verifier looks the same to the client.
    if (!token) co_return errorResponse(request, http::status::bad_request, wire::httpInvalidGrant);
    co_return jsonResponse(request, http::status::ok, wire::DeviceTokenReply{*token}.toJson());
}

asio::awaitable<HttpApi::Response> HttpApi::accountMe(const Request& request) {
    std::optional<Account> account = co_await bearerAccount(request);
    if (!account) co_return errorResponse(request, http::status::unauthorized, wire::codeUnauthorized);
    co_return jsonResponse(request, http::status::ok, wire::AccountReply{account->email}.toJson());
}

// Checks the app's link and renders the form without storing anything: challenge, port and state
// travel in the page and come back with the post, where signIn() checks them again.
HttpApi::Response HttpApi::signInPage(const Request& request) {
    const auto query = queryOf(request.target());
    auto fields = query ? FormData::parse(*query) : std::nullopt;
    // "state" binds the app's callback to its request; apps before it send none.
    const bool withState = fields && fields->contains("state");
    // The field count rejects unknown names: challenge and port make 2, state makes 3, so
    // challenge, port and an extra "x" give 3 where 2 is expected. A repeated name has already
    // made parse() fail. The contains() tests must stay ahead of the at() calls, which throw for a
    // missing name.
    if (!fields || fields->size() != (withState ? 3u : 2u) || !fields->contains("challenge") ||
        !fields->contains("port") || !isBase64UrlToken(fields->at("challenge"), 43, 43) ||
        !isPortText(fields->at("port")) || (withState && !isSignInState(fields->at("state")))) {
        return signInResponse(
            request, http::status::bad_request,
            SignInPage::notice("Invalid sign-in link", "Start signing in again from the Vantorel app."));
    }
    SignInPage::Form form;
    form.challenge = fields->at("challenge");
    form.port = fields->at("port");
    if (withState) form.state = fields->at("state");
    form.development = config_.development;
    return signInResponse(request, http::status::ok, SignInPage::render(form));
}

// Runs its checks from cheap to costly: the posting site, the form's shape, the e-mail address,
// then the account and password. Only after these is a code issued. Rejections from the e-mail
// check onwards are counted by outcome in the metrics.
asio::awaitable<HttpApi::Response> HttpApi::signIn(const Request& request, const std::string& client) {
    // A form posted from another site must not sign the app in. The page sends
    // its own origin (Referrer-Policy same-origin); an opaque "null" origin can
    // come from any page, so it is refused like a foreign one.
    if (const auto site = request.find("Sec-Fetch-Site"); site != request.end() && site->value() != "same-origin") {
        co_return errorResponse(request, http::status::forbidden, wire::httpForbiddenOrigin);
    }
    // A request may lack either header, as those from programs other than browsers do; a value
    // that is present must match.
    if (request.find(http::field::origin) != request.end() && !originAllowed(request[http::field::origin])) {
        co_return errorResponse(request, http::status::forbidden, wire::httpForbiddenOrigin);
    }
    auto fields = FormData::parse(request.body());
    const bool development = config_.development;
    // A missing field and an unreadable form both read as an empty text, which the challenge and
    // port checks below reject. Extra fields are not refused here, unlike in signInPage().
    const auto field = [&](const char* name) -> std::string {
        if (!fields) return {};
        auto it = fields->find(name);
        return it == fields->end() ? std::string() : it->second;
    };
    const std::string challenge = field("challenge");
    const std::string port = field("port");
    const std::string state = field("state");
    // Separates an absent state, which is allowed, from an empty one, which fails the 43-character
    // minimum.
    const bool withState = fields && fields->contains("state");
    if (!fields || !isBase64UrlToken(challenge, 43, 43) || !isPortText(port) || (withState && !isSignInState(state))) {
        co_return signInResponse(
            request, http::status::bad_request,
            SignInPage::notice("Invalid sign-in link", "Start signing in again from the Vantorel app."));
    }
    // Kept for the failure paths, which render it again with a message so that the user need not
    // restart from the app. The password is not put into it.
    SignInPage::Form form{challenge, port, state, field("email"), {}, development};
    const std::string email = field("email");
    // Comes before the throttle and the storage calls, so a malformed address takes no slot and is
    // not logged.
    if (!AccountStore::isValidEmail(email)) {
        metrics().signIn(SignInOutcome::invalid);
        form.message = "Enter a valid e-mail address.";
        co_return signInResponse(request, http::status::bad_request, SignInPage::render(form));
    }

    std::int64_t accountId = 0;
    if (development) {
        auto find = [&store = accounts_, email] { return store.findAccount(email); };
        std::optional<Account> existing = co_await onStorage(find);
        if (existing && existing->passwordHash) {
            // Development mode is for password-less test accounts; one with a
            // password signs in only with it, on a server that asks for it.
            metrics().signIn(SignInOutcome::refusedDevelopment);
            logEvent("sign_in_refused",
                     "development sign-in refused for " + printable(email, 80) + " (the account has a password)", {},
                     client);
            form.message = "This account has a password. Development mode signs in only accounts without one.";
            co_return signInResponse(request, http::status::forbidden, SignInPage::render(form));
        }
        if (existing) {
            accountId = existing->id;
        } else {
            auto create = [&store = accounts_, email] { return store.ensureDevelopmentAccount(email); };
            accountId = co_await onStorage(create);
        }
    } else {
        const std::string password = field("password");
        // Asked before the account lookup and the hash, so that a refused attempt costs neither.
        // The answer holds either a slot or the reason for refusal with a waiting time.
        auto admitted = throttle_.admit(email, client, SignInThrottle::Clock::now());
        if (const auto* refused = std::get_if<SignInThrottle::Refused>(&admitted)) {
            switch (refused->reason) {
            case SignInThrottle::Refused::Reason::backoff:
                metrics().signIn(SignInOutcome::heldBack);
                logEvent("sign_in_held_back", "sign-in attempt held back for " + printable(email, 80), {}, client,
                         "warning");
                co_return busyResponse(request, http::status::too_many_requests,
                                       "Too many failed sign-ins. Try again in " +
                                           std::to_string(refused->retryAfter.count()) + " seconds.",
                                       refused->retryAfter);
            case SignInThrottle::Refused::Reason::addressBusy:
                metrics().signIn(SignInOutcome::heldBack);
                co_return busyResponse(request, http::status::too_many_requests,
                                       "Too many sign-ins at once from your address. Try again in a moment.",
                                       refused->retryAfter);
            case SignInThrottle::Refused::Reason::busy:
                // Leaves the switch for the 503 below: here the server as a whole is short of
                // capacity, whereas the two cases above are about this e-mail or address and
                // answer 429.
                break;
            }
            metrics().signIn(SignInOutcome::busy);
            co_return busyResponse(request, http::status::service_unavailable,
                                   "Too many sign-ins at once. Try again in a moment.", refused->retryAfter);
        }
        // Held until this check ends, however it ends.
        const SignInThrottle::Slot slot = std::move(std::get<SignInThrottle::Slot>(admitted));
        auto find = [&store = accounts_, email] { return store.findAccount(email); };
        std::optional<Account> account = co_await onStorage(find);
        // An account without a password takes the dummy hash as well, so the time taken does not
        // show whether the address is unknown, has no password or was given a wrong one.
        const std::string stored = account && account->passwordHash ? *account->passwordHash : dummyPasswordHash_;
        bool ok = co_await awaitOn(kdf_, verifyPassword(password, stored));
        // The account is tested again because `ok` alone may refer to the dummy hash, and a match
        // with that must not sign anyone in. All the failures share one message, status and log
        // text, so the reply does not reveal which addresses have accounts.
        if (!ok || !account || !account->passwordHash) {
            throttle_.failed(email, client, SignInThrottle::Clock::now());
            metrics().signIn(SignInOutcome::wrongPassword);
            logEvent("sign_in_refused", "sign-in refused for " + printable(email, 80), {}, client, "warning");
            form.message = "The e-mail address or password is wrong.";
            co_return signInResponse(request, http::status::unauthorized, SignInPage::render(form));
        }
        throttle_.succeeded(email);
        accountId = account->id;
    }
    // The code is stored with the challenge, and exchangeCode() later passes the verifier along
    // with the code, so the redirect alone is not enough to obtain a token.
    auto issue = [&store = accounts_, accountId, challenge] { return store.issueCode(accountId, challenge); };
    std::optional<std::string> code = co_await onStorage(issue);
    // The credentials were accepted but the store gave no code; the user is asked to submit the
    // form again after a second.
    if (!code) {
        metrics().signIn(SignInOutcome::busy);
        co_return busyResponse(request, http::status::service_unavailable,
                               "Too many sign-ins at once. Try again in a moment.", std::chrono::seconds(1));
    }
    metrics().signIn(SignInOutcome::success);
    logEvent("sign_in", "sign-in code issued for " + printable(email, 80), {}, client);
    // A 303 makes the browser follow with a GET, so the posted form and its password are not sent
    // on to the callback.
    auto response = baseResponse(request, http::status::see_other);
    // Only ever the loopback callback of the app, on the port it asked for.
    std::string callback = "http://127.0.0.1:" + port + "/callback?code=" + *code;
    if (withState) callback += "&state=" + state;  // base64url: nothing to escape
    response.set(http::field::location, callback);
    response.set("Content-Security-Policy", apiCsp);
    response.prepare_payload();
    co_return response;
}

HttpApi::Response HttpApi::staticFile(const Request& request) {
    // Relies on route() having found the same path just before; the pointer is not tested here.
    // The query is cut off in both places, so it does not affect which file is served.
    const auto* file = files_.find(pathOf(request.target()));
    auto response = baseResponse(request, http::status::ok);
    response.set(http::field::content_type, file->contentType);
    response.set("Content-Security-Policy", helperCsp);
    response.body() = file->body;
    response.prepare_payload();
    return response;
}

}  // namespace vantorel::server
