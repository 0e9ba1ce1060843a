/*
 * Decodes and encodes the server's delivery report. Decoding reads the members in a fixed order
 * and throws at the first one that is missing, mistyped or out of range, so a caller never gets a
 * half-filled report. Encoding does not check ranges.
 */
#include "core/wire/LinkReport.h"

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"

#include <string>

namespace vantorel {

namespace {

namespace f = json_fields;

// Reads a required integer and checks it against inclusive bounds. The defaults suit counters, 0
// to 2^53 - 1; intervals and round trips pass a least value of 1, so 0 is refused for them.
std::int64_t count(const boost::json::object& o, std::string_view key, std::string_view path, std::int64_t least = 0,
                   std::int64_t most = f::maxSafeInteger) {
    const std::int64_t value = f::int64(o, key, path);
    if (value < least || value > most) throw DecodingError(std::string(path) + "." + std::string(key) + ": out of range");
    return value;
}

}  // namespace

LinkReport LinkReport::fromJson(const boost::json::value& v, std::string_view path) {
    const auto& o = f::object(v, path);
    LinkReport r;
    r.intervalMs = count(o, "intervalMs", path, 1, maxIntervalMs);
    r.deliveredBytes = count(o, "deliveredBytes", path);
    r.deliveryRate = count(o, "deliveryRate", path);
    r.unsentBytes = count(o, "unsentBytes", path);
    r.queuedFrames = count(o, "queuedFrames", path);
    r.queueAgeMs = count(o, "queueAgeMs", path);
    const std::string dropsPath = std::string(path) + ".dropped";
    const auto& d = f::object(f::member(o, "dropped", path), dropsPath);
    r.dropped.queueFull = count(d, "queueFull", dropsPath);
    r.dropped.keyFrameWait = count(d, "keyFrameWait", dropsPath);
    r.dropped.tooOld = count(d, "tooOld", dropsPath);
    // Only absence is tolerated here: a present null, text or 0 still throws. The two round trips
    // are independent, so a report may carry one without the other.
    if (o.contains("rttUs")) r.rttUs = count(o, "rttUs", path, 1, maxRttUs);
    if (o.contains("minRttUs")) r.minRttUs = count(o, "minRttUs", path, 1, maxRttUs);
    return r;
}

boost::json::value LinkReport::toJson() const {
    boost::json::object o{
        {"intervalMs", intervalMs},
        {"deliveredBytes", deliveredBytes},
        {"deliveryRate", deliveryRate},
        {"unsentBytes", unsentBytes},
        {"queuedFrames", queuedFrames},
        {"queueAgeMs", queueAgeMs},
        {"dropped",
         boost::json::object{
             {"queueFull", dropped.queueFull}, {"keyFrameWait", dropped.keyFrameWait}, {"tooOld", dropped.tooOld}}},
    };
    if (rttUs) o["rttUs"] = *rttUs;
    if (minRttUs) o["minRttUs"] = *minRttUs;
    return o;
}

}  // namespace vantorel
