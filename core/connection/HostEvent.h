#pragma once
// HostEvent: what a HostConnection reports to its consumer, in the order it happens.
// `Ended` is always the last event of a connection.

#include "core/models/AudioSource.h"
#include "core/models/ConnectionState.h"
#include "core/wire/ChatMessage.h"
#include "core/wire/ControlMessages.h"
#include "core/wire/PointerMessages.h"
#include "core/wire/SessionCredentials.h"
#include "core/wire/SessionSnapshot.h"

#include <deque>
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
    /// The video's quality was lowered because the helper's link is the limit (`lowered`), or
    /// it is back to full. Only from a server that sends link reports.
    struct LinkQuality {
        bool lowered = false;
        int bitRate = 0;  // the video's target, bits per second
        friend bool operator==(const LinkQuality&, const LinkQuality&) = default;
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

    /// The remote-control extension (only when the options declared it): the helper asks for
    /// control, the helper's input, or the server ended the grant. One that does not decode
    /// never arrives (the connection drops it).
    struct Control {
        std::variant<wire::ControlRequest, wire::RemoteInput, wire::ControlEnd> message;
        friend bool operator==(const Control&, const Control&) = default;
    };

    using Value = std::variant<AccountRejected, Created, Snapshot, Message, Ack, Connection, AudioStopped, Warning,
                               Failure, Ended, LinkQuality, Pointer, Control>;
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

    /// Queues `event` behind the events a consumer has not taken yet, merging state:
    /// a snapshot replaces any snapshot queued since the last connection change (it is
    /// the whole state, history included, and the messages it brought are events of
    /// their own), and a connection going down again while an earlier "reconnecting"
    /// still waits takes back what followed that one (the snapshots and connection
    /// changes of the short-lived connection in between). Chat messages, acks,
    /// failures, warnings and the rest are always kept, in order. However slowly the
    /// consumer runs, at most a few snapshots and connection changes wait.
    static void enqueue(std::deque<HostEvent>& queue, HostEvent event);
};

}  // namespace vantorel
