/*
 * Converts a session's state between JSON and the struct. Decoding goes member by member and stops
 * with a DecodingError at the first required one that is wrong, while some optional members are
 * left empty instead. Encoding writes an optional member only when it holds a value, so one that
 * was missing on the way in stays missing on the way out.
 */
#include "core/wire/SessionSnapshot.h"

#include "core/wire/DecodingError.h"
#include "core/wire/JsonFields.h"

namespace vantorel {

SessionSnapshot SessionSnapshot::fromJson(const boost::json::value& v, std::string_view path) {
    namespace f = json_fields;
    const auto& o = f::object(v, path);
    const std::string p(path);
    SessionSnapshot s;
    s.approved = f::boolean(o, "approved", path);
    s.hostConnected = f::boolean(o, "hostConnected", path);
    s.helperConnected = f::boolean(o, "helperConnected", path);

    if (auto it = o.find("helperVideoGeneration"); it != o.end()) {
        if (it->value().is_null()) {
            // Fills the outer optional with an empty inner one. Assigning std::nullopt would clear
            // the outer one, and null would then look like a missing member.
            s.helperVideoGeneration.emplace(std::nullopt);
        } else {
            auto n = f::integral(it->value());
            if (!n) throw DecodingError(p + ".helperVideoGeneration: expected an integer or null");
            s.helperVideoGeneration.emplace(*n);
        }
    }

    s.sharing = f::boolean(o, "sharing", path);
    s.systemAudio = f::boolean(o, "systemAudio", path);
    s.microphone = f::boolean(o, "microphone", path);

    // Null and a missing member both leave `error` empty; any other non-string rejects the
    // snapshot.
    if (auto it = o.find("error"); it != o.end() && !it->value().is_null()) {
        if (!it->value().is_string()) throw DecodingError(p + ".error: expected a string or null");
        s.error = std::string(it->value().get_string());
    }

    s.expiresAt = f::number(o, "expiresAt", path);

    const auto& list = f::member(o, "messages", path);
    if (!list.is_array()) throw DecodingError(p + ".messages: expected an array");
    s.messages.reserve(list.get_array().size());
    // The index goes into the path, so a bad third entry is looked up under
    // "snapshot.messages[2]". Its exception is not caught here and rejects the whole snapshot.
    for (std::size_t i = 0; i < list.get_array().size(); ++i)
        s.messages.push_back(ChatMessage::fromJson(list.get_array()[i], p + ".messages[" + std::to_string(i) + "]"));

    s.serverNow = f::serverNow(o);
    if (auto it = o.find("sessionCountdown"); it != o.end()) {
        try {
            s.sessionCountdown = SessionCountdown::fromJson(it->value());
        } catch (const DecodingError&) {
            // A countdown that does not decode is simply not shown.
        }
    }
    // A value of another type leaves the optional empty instead of throwing; `control` below is
    // read the same way.
    if (auto it = o.find("helperOpusAudio"); it != o.end() && it->value().is_bool()) {
        s.helperOpusAudio = it->value().get_bool();
    }
    if (auto it = o.find("control"); it != o.end() && it->value().is_bool()) s.control = it->value().get_bool();
    return s;
}

boost::json::value SessionSnapshot::toJson() const {
    boost::json::object o{
        {"approved", approved},  {"hostConnected", hostConnected}, {"helperConnected", helperConnected},
        {"sharing", sharing},    {"systemAudio", systemAudio},     {"microphone", microphone},
        {"expiresAt", expiresAt}};
    // The outer test decides whether the member is written at all, the inner one between a number
    // and null, so all three states survive a round trip.
    if (helperVideoGeneration) {
        if (*helperVideoGeneration)
            o["helperVideoGeneration"] = **helperVideoGeneration;
        else
            o["helperVideoGeneration"] = nullptr;
    }
    if (error) o["error"] = *error;
    boost::json::array list;
    for (const auto& m : messages) list.push_back(m.toJson());
    o["messages"] = std::move(list);
    if (serverNow) o["serverNow"] = *serverNow;
    if (sessionCountdown) o["sessionCountdown"] = sessionCountdown->toJson();
    if (helperOpusAudio) o["helperOpusAudio"] = *helperOpusAudio;
    if (control) o["control"] = *control;
    return o;
}

}  // namespace vantorel
