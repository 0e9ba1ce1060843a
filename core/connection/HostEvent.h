#pragma once
// HostEvent: what a HostConnection reports to its consumer, in the order it happens.
// `Ended` is always the last event of a connection.

#include "core/models/AudioSource.h"
#include "core/models/ConnectionState.h"
#include "core/wire/ChatMessage.h"
#include "core/wire/PointerMessages.h"
#include "core/wire/SessionCredentials.h"
#include "core/wire/SessionSnapshot.h"

#include <optional>
#include <string>
#include <variant>

namespace vantorel {

struct HostEvent {
    /// The session request carried a device token and the server answered 401.
    struct AccountRejected {
        friend bool operator==(const AccountRejected&, const AccountRejected&) = default;
    };
    /// The session exists; `invite` is the helper's link.
    struct Created {
        SessionCredentials credentials;
        std::string invite;
        friend bool operator==(const Created&, const Created&) = default;
    };
    struct Snapshot {
        SessionSnapshot snapshot;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    /// A chat message identifier seen for the first time.
    struct Message {
        ChatMessage message;
        friend bool operator==(const Message&, const Message&) = default;
    };
    /// The server confirmed one of the host's pending messages.
    struct Ack {
        std::string id;
        friend bool operator==(const Ack&, const Ack&) = default;
    };
    struct Connection {
        ConnectionState state;
        friend bool operator==(const Connection&, const Connection&) = default;
    };
    /// An audio source (none: the whole audio channel) was switched off.
    struct AudioStopped {
        std::optional<AudioSource> source;
        std::string message;
        std::string revision;
        friend bool operator==(const AudioStopped&, const AudioStopped&) = default;
    };
    struct Warning {
        std::string text;
        friend bool operator==(const Warning&, const Warning&) = default;
    };
    struct Failure {
        std::string text;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    struct Ended {
        friend bool operator==(const Ended&, const Ended&) = default;
    };
    /// The helper's pointer or ink (pointer extension, only when the options declared it).
    struct Pointer {
        wire::PointerMessage message;
        friend bool operator==(const Pointer&, const Pointer&) = default;
    };

    using Value = std::variant<AccountRejected, Created, Snapshot, Message, Ack, Connection, AudioStopped, Warning,
                               Failure, Ended, Pointer>;
    Value value;

    template <class T>
    const T* get() const noexcept {
        return std::get_if<T>(&value);
    }
    template <class T>
    bool is() const noexcept {
        return std::holds_alternative<T>(value);
    }
    /// A short readable form for logs and test failures, e.g. "connection(connected)".
    std::string describe() const;

    friend bool operator==(const HostEvent&, const HostEvent&) = default;
};

}  // namespace vantorel
