#pragma once
// SessionSnapshot: the session state the server pushes on the control channel.
// Strict except for `serverNow` and `sessionCountdown`, which are absent when
// they do not decode.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/ChatMessage.h"
#include "core/wire/SessionCountdown.h"

namespace vantorel {

struct SessionSnapshot {
    bool approved = false;
    bool hostConnected = false;
    bool helperConnected = false;
    // Three states: member missing (outer empty), null (inner empty), an integer.
    std::optional<std::optional<std::int64_t>> helperVideoGeneration;
    bool sharing = false;
    bool systemAudio = false;
    bool microphone = false;
    std::optional<std::string> error;
    double expiresAt = 0;
    std::vector<ChatMessage> messages;
    std::optional<std::int64_t> serverNow;
    std::optional<SessionCountdown> sessionCountdown;
    // Only to a host that declared "opusAudio": whether the current helper decodes Opus
    // sound (false without a helper). Absent when missing or not a Boolean.
    std::optional<bool> helperOpusAudio;
    // Only to a host that declared "control": whether the server relays the helper's input
    // now (the host's grant in force). Absent when missing or not a Boolean.
    std::optional<bool> control;

    // Throws DecodingError naming the member at fault.
    static SessionSnapshot fromJson(const boost::json::value& v, std::string_view path = "snapshot");
    boost::json::value toJson() const;

    friend bool operator==(const SessionSnapshot&, const SessionSnapshot&) = default;
};

}  // namespace vantorel
