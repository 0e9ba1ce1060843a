#include "core/wire/SessionCredentials.h"

#include <cmath>

#include "core/models/CoreError.h"
#include "core/wire/JsonFields.h"

namespace vantorel {
namespace {

bool isIdentifier(const std::string& s) {
    if (s.empty() || s.size() > 128) return false;
    for (unsigned char c : s) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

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
    // Byte-wise ASCII checks: any non-ASCII scalar fails, so byte and
    // character counts agree for every accepted identifier.
    if (!isIdentifier(roomId) || !isIdentifier(hostToken) || !isIdentifier(helperToken))
        throw CoreError::invalidCredentials();
    if (!std::isfinite(expiresAt)) throw CoreError::invalidCredentials();
}

std::chrono::system_clock::time_point SessionCredentials::expirationDate() const {
    using namespace std::chrono;
    using tp = system_clock::time_point;
    const double ticks = expiresAt / 1000.0 * static_cast<double>(tp::period::den) / tp::period::num;
    if (!(ticks < static_cast<double>(tp::max().time_since_epoch().count()))) return tp::max();
    if (!(ticks > static_cast<double>(tp::min().time_since_epoch().count()))) return tp::min();
    return tp(tp::duration(static_cast<tp::rep>(ticks)));
}

}  // namespace vantorel
