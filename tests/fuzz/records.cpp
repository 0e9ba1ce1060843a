// The session records' JSON decoding: snapshot, chat message, credentials,
// session countdown, link report, the account calls' bodies and the account
// reply, and the sockets' codec (every message as each side decodes it), from
// bytes. A record that decodes must come back equal through its own encoding,
// and decode again from that encoding written as text (not compared: Boost.JSON
// 1.81 reads some doubles back one unit in the last place off); a record that
// does not decode may only throw DecodingError (credentials' check: CoreError).
#include "core/account/DesktopAccount.h"
#include "core/models/CoreError.h"
#include "core/wire/ChatMessage.h"
#include "core/wire/DecodingError.h"
#include "core/wire/HttpBodies.h"
#include "core/wire/LinkReport.h"
#include "core/wire/Messages.h"
#include "core/wire/SessionCountdown.h"
#include "core/wire/SessionCredentials.h"
#include "core/wire/SessionSnapshot.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdint>
#include <string_view>

namespace {

using namespace vantorel;

// Decodes `value` as T; when it decodes, the record's JSON (as an object and
// as text) decodes to an equal record.
template <class T>
std::optional<T> decodesAgain(const boost::json::value& value) {
    std::optional<T> record;
    try {
        record = T::fromJson(value);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    const boost::json::value encoded = record->toJson();
    if (!(T::fromJson(encoded) == *record)) __builtin_trap();
    const boost::json::value reparsed = boost::json::parse(boost::json::serialize(encoded));
    (void)T::fromJson(reparsed);
    return record;
}

// The sockets' codec: a client message that decodes comes back equal from its
// text (it holds no doubles); a server message from its object, and decodes
// again from its text.
void codecDecodesAgain(std::string_view text, const boost::json::value& value) {
    for (auto role : {wire::Role::host, wire::Role::helper}) {
        const auto client = wire::decodeClientMessage(text, role);
        if (client.message.has_value() == !client.error.empty()) __builtin_trap();
        if (client.message) {
            const auto again = wire::decodeClientMessage(wire::encode(*client.message), role);
            if (!again.message || !(*again.message == *client.message)) __builtin_trap();
        }
        if (!value.is_object()) continue;
        const auto server = wire::decodeServerMessage(value.as_object(), role);
        if (server.message.has_value() == !server.error.empty()) __builtin_trap();
        if (!server.message) continue;
        const auto again = wire::decodeServerMessage(wire::toJson(*server.message), role);
        if (!again.message || !(*again.message == *server.message)) __builtin_trap();
        const auto reparsed = boost::json::parse(wire::encode(*server.message));
        if (!wire::decodeServerMessage(reparsed.as_object(), role).message) __builtin_trap();
    }
    if (value.is_object()) (void)wire::MediaClosing::fromJson(value.as_object());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    try {
        const auto account = DesktopAccount::decode(text);
        if (account && account->email != boost::json::parse(text).at("user").at("email").as_string()) __builtin_trap();
    } catch (const DecodingError&) {}

    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec) return 0;
    decodesAgain<SessionSnapshot>(value);
    decodesAgain<ChatMessage>(value);
    decodesAgain<SessionCountdown>(value);
    decodesAgain<LinkReport>(value);
    decodesAgain<wire::DeviceCodeExchange>(value);
    decodesAgain<wire::DeviceTokenReply>(value);
    decodesAgain<wire::AccountReply>(value);
    decodesAgain<wire::HttpErrorBody>(value);
    codecDecodesAgain(text, value);
    if (const auto credentials = decodesAgain<SessionCredentials>(value)) {
        try {
            credentials->validate();
            (void)credentials->expirationDate();
        } catch (const CoreError&) {}
    }
    return 0;
}
