/*
 * Reads and writes the credentials object and turns its deadline into a clock instant. Decoding
 * checks the members' presence and types; the identifier rules wait for validate(), which the
 * caller runs separately.
 */
#include "core/wire/SessionCredentials.h"

#include <cmath>

#include "core/models/CoreError.h"
#include "core/wire/JsonFields.h"
#include "core/wire/TextRules.h"

namespace vantorel {

SessionCredentials SessionCredentials::fromJson(const boost::json::value& v, std::string_view path) {
    namespace f = json_fields;
    const auto& o = f::object(v, path);
    SessionCredentials c;
    c.roomId = f::string(o, "roomId", path);
    c.hostToken = f::string(o, "hostToken", path);
    c.helperToken = f::string(o, "helperToken", path);
    c.expiresAt = f::number(o, "expiresAt", path);
    c.serverNow = f::serverNow(o);
    return c;
}

boost::json::value SessionCredentials::toJson() const {
    boost::json::object o{
        {"roomId", roomId}, {"hostToken", hostToken}, {"helperToken", helperToken}, {"expiresAt", expiresAt}};
    if (serverNow) o["serverNow"] = *serverNow;
    return o;
}

void SessionCredentials::validate() const {
    if (!wire::isIdentifier(roomId) || !wire::isIdentifier(hostToken) || !wire::isIdentifier(helperToken))
        throw CoreError::invalidCredentials();
    if (!std::isfinite(expiresAt)) throw CoreError::invalidCredentials();
}

std::chrono::system_clock::time_point SessionCredentials::expirationDate() const {
    using namespace std::chrono;
    using tp = system_clock::time_point;
    // Milliseconds become clock ticks: with a period of 1/10,000,000 s, 1500 ms gives 15,000,000
    // ticks.
    const double ticks = expiresAt / 1000.0 * static_cast<double>(tp::period::den) / tp::period::num;
    // Casting an out-of-range double to an integer is undefined, so both ends are cut off first.
    // The negated comparison also catches NaN, which ends up as max().
    if (!(ticks < static_cast<double>(tp::max().time_since_epoch().count()))) return tp::max();
    if (!(ticks > static_cast<double>(tp::min().time_since_epoch().count()))) return tp::min();
    return tp(tp::duration(static_cast<tp::rep>(ticks)));
}

}  // namespace vantorel
