// The session records' JSON decoding: snapshot, chat message, credentials,
// session countdown, link report and the account reply, from bytes. A record that decodes
// must come back equal through its own encoding, and decode again from that
// encoding written as text (not compared: Boost.JSON 1.81 reads some doubles
// back one unit in the last place off); a record that does not decode may
// only throw DecodingError (credentials' check: CoreError).
#include "core/account/DesktopAccount.h"
#include "core/models/CoreError.h"
#include "core/wire/ChatMessage.h"
#include "core/wire/DecodingError.h"
#include "core/wire/LinkReport.h"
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
    if (const auto credentials = decodesAgain<SessionCredentials>(value)) {
        try {
            credentials->validate();
            (void)credentials->expirationDate();
        } catch (const CoreError&) {}
    }
    return 0;
}
