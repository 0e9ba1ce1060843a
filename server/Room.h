// One session (room) on the server: the host's three channels, the helper,
// the chat history, the sharing state the host announced, the deadline with
// its countdown, and the relay of media from host to helper.
// Thread-safe: every public call holds the room's own lock for its (short)
// duration, so the sockets of one room, each on its own strand, take turns,
// while other rooms run at once on other threads. Under that lock the room
// calls into its peers, whose queue locks come after it; a peer never calls
// the room while holding its own lock, and a snapshot is made by the peer's
// writer with no lock of the peer's held. The registry's "ended" callback runs
// after the lock is released. The timers run on `executor` (a strand of the
// room's own). Owned by the RoomRegistry (and kept alive by callers while
// they use it); peers are referenced while registered.
#pragma once

#include "core/wire/Channel.h"
#include "core/wire/Messages.h"
#include "server/BufferPool.h"
#include "server/Metrics.h"
#include "server/Peer.h"
#include "server/RateLimit.h"
#include "server/Secrets.h"
#include "server/ServerConfig.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel::server {

class Room : public std::enable_shared_from_this<Room> {
public:
    Room(boost::asio::any_io_executor executor, const SessionLimits& limits, std::string id, Digest hostTokenHash,
         Digest helperTokenHash, std::int64_t accountId, std::function<void(const std::string&)> onEnded);
    ~Room();

    // Starts the deadline and countdown clock.
    void start();

    const std::string& id() const { return id_; }
    std::int64_t accountId() const { return accountId_; }
    bool ended() const;
    bool hostConnected() const;
    std::chrono::steady_clock::time_point createdAt() const { return createdAt_; }
    // The deadline on the server's wall clock, and the wall clock now (ms since 1970).
    std::int64_t expiresAtMs(std::int64_t serverNowMs) const;
    static std::int64_t wallClockMs();

    // The refusal code of an admission (one of core/wire's codes), none when admitted.
    using Refusal = std::optional<std::string_view>;

    // Admission after the first message ("auth"). When admitted, the reply is
    // queued on the peer.
    Refusal admitHost(Channel channel, const wire::HostAuth& auth, const std::shared_ptr<Peer>& peer);
    Refusal admitHelper(const wire::HelperAuth& auth, const std::shared_ptr<Peer>& peer);

    // Messages from admitted peers, decoded by their socket; messages from a peer
    // that is no longer registered are ignored.
    void hostMessage(Channel channel, const std::shared_ptr<Peer>& peer,
                     const wire::Decoded<wire::ClientMessage>& message);
    void hostBinary(Channel channel, const std::shared_ptr<Peer>& peer, std::span<const std::uint8_t> payload);
    void helperMessage(const std::shared_ptr<Peer>& peer, const wire::Decoded<wire::ClientMessage>& message);
    void helperBinary(const std::shared_ptr<Peer>& peer);
    // The peer's socket has closed.
    void detach(const std::shared_ptr<Peer>& peer);

    // "ended" to the host's control channel and the helper, then every socket
    // closes with 1000 "Session ended"; the registry forgets the room.
    void end(std::string_view why);
    // Server shutdown: ends the room as end() does (its sockets hear "ended" and
    // close with 1000 "Session ended"), since nothing of it survives the process.
    void shutdown();

    struct Stats {
        std::uint64_t videoIn = 0;
        std::uint64_t videoMalformed = 0;
        std::uint64_t audioIn = 0;
        std::uint64_t audioRefused = 0;
        // The pointer extension's messages from the helper: relayed to the host,
        // dropped (beyond the rate, or while the host cannot take them), refused
        // (malformed, or a stroke beyond its length).
        std::uint64_t pointerRelayed = 0;
        std::uint64_t pointerDropped = 0;
        std::uint64_t pointerRefused = 0;
        // The control extension's "input" from the helper: relayed to the host, dropped
        // without a grant, dropped beyond the rate, refused (did not decode, or from a page
        // that did not declare it); its "controlRequest" dropped (beyond the rate, or not
        // asked from `available`).
        std::uint64_t controlInputRelayed = 0;
        std::uint64_t controlInputNoGrant = 0;
        std::uint64_t controlInputRate = 0;
        std::uint64_t controlInputRefused = 0;
        std::uint64_t controlRequestsDropped = 0;
        std::uint64_t opusNotDeclared = 0;  // Opus packets not relayed: host or helper did not declare it
        std::uint64_t bytesIn = 0;  // media bytes from the host
    };
    Stats stats() const;
    // The connected helper's media figures; nothing without a helper.
    std::optional<HelperMediaStats> helperMediaStats() const;

    // The account's address, for the operator's list; set once, before start().
    void setOwnerEmail(std::string email) { ownerEmail_ = std::move(email); }
    const std::string& ownerEmail() const { return ownerEmail_; }
    // What the operator's list and the metrics show of the room, read at once.
    struct Summary {
        std::chrono::steady_clock::duration age{};
        bool hostConnected = false;
        bool helperConnected = false;
        std::uint64_t bytesIn = 0;
    };
    Summary summary() const;

private:
    class Guard;
    struct SharingState {
        bool sharing = false;
        bool systemAudio = false;
        bool microphone = false;
    };

    void endLocked(std::string_view why);
    void runClock();
    void onClock();
    SessionSnapshot hostSnapshot() const;
    wire::HelperState helperState() const;
    // Snapshots and statuses are made when the peer's writer gets to them, so
    // each peer has at most one waiting, and it is current.
    void sendHostSnapshot();
    void sendHostSnapshot(const std::shared_ptr<Peer>& peer);
    // A snapshot for the host only when what it shows differs from the last one made
    // for it (the countdown aside): a helper's comings and goings that change nothing
    // for the host cost it no copy of the history.
    void sendHostSnapshotIfChanged();
    void sendHelperStatus();
    // The helper's video subscription: at once while the rate allows, else the
    // latest request waits for the next allowance (earlier ones merge into it).
    void requestSubscription(bool enabled);
    void scheduleSubscription();
    void applySubscription(bool enabled);
    void resetSubscriptionRequests();
    void send(const std::shared_ptr<Peer>& peer, const wire::ServerMessage& message);
    void sendError(const std::shared_ptr<Peer>& peer, std::string_view code);
    // A "message" from `from`; `message` is null when its record did not decode.
    void receiveChat(const std::shared_ptr<Peer>& from, std::string_view sender, const wire::ChatSend* message,
                     bool allowImages, RateLimit& rate);
    void receiveState(const wire::SharingState& message);
    // The pointer extension's messages from the helper (none: it did not decode).
    void receivePointer(const std::shared_ptr<Peer>& from, const std::optional<wire::PointerMessage>& message);
    // The host takes pointer messages now: both declared the extension and the host shares.
    bool pointerFlows() const;
    // The control extension's messages from the helper; `type` is the decoded type
    // (the message is null when it did not decode).
    void receiveControl(const std::shared_ptr<Peer>& from, std::string_view type, const wire::ClientMessage* message);
    // The host's "state" said whether it grants control (`grants`).
    void receiveGrant(bool grants);
    // Where the helper's control stands, as its status says it.
    wire::ControlAvailability controlAvailability() const;
    // Ends a request or grant, if any: tells the host (a reason it knows of) and logs the
    // end of a grant. The callers send the statuses the change calls for.
    void endControl(ControlGrantEnd why);
    bool controlGranted() const { return control_ == ControlPhase::granted; }
    void dropHostChannel(Channel channel, std::uint16_t code);
    // "linkReport" to a host that asked for it, every wire::linkReportIntervalMs while a
    // helper is connected.
    void startLinkReports();
    void sendLinkReport();
    std::optional<std::int64_t> remainingMs() const;

    mutable std::mutex mutex_;
    boost::asio::any_io_executor executor_;
    SessionLimits limits_;
    std::string id_;
    Digest hostTokenHash_;
    Digest helperTokenHash_;
    std::int64_t accountId_;
    std::string ownerEmail_;
    std::function<void(const std::string&)> onEnded_;
    // Set when a call ended the room; run by the Guard once the lock is released.
    std::function<void(const std::string&)> endedCallback_;
    std::chrono::steady_clock::time_point createdAt_;
    std::chrono::steady_clock::time_point deadline_;
    boost::asio::steady_timer clock_;
    bool ended_ = false;

    std::array<std::shared_ptr<Peer>, channelCount> hosts_;
    std::array<std::string, channelCount> hostClients_;
    // What the host's current control channel declared in its "auth".
    wire::HostCapabilities hostCapabilities_;
    std::shared_ptr<Peer> helper_;
    bool helperCaptureTimes_ = false;  // the helper's "auth" asked for timed video
    bool hostVideoTimed_ = false;      // the host's video units carry their capture instant
    std::optional<std::int64_t> helperVideo_;  // the helper's current video subscription
    bool helperOpus_ = false;                  // the current helper page declared "opusAudio"
    std::int64_t videoGenerations_ = 0;
    RateLimit hostChatRate_;
    RateLimit helperChatRate_;
    RateLimit subscriptionRate_;
    RateLimit helperJoinRate_;
    std::optional<bool> pendingSubscription_;
    boost::asio::steady_timer subscriptionTimer_;
    SharingState state_;
    // The host's control "auth" asked for link reports: only an integral version of at
    // least 1 does.
    bool hostLinkReports() const { return hostCapabilities_.linkReports.value_or(0) >= 1; }
    // The pointer extension: who declared it, the helper's rate, the stroke being drawn.
    bool hostPointer() const { return hostCapabilities_.pointer.value_or(0) >= wire::pointerVersion; }
    bool helperPointer_ = false;
    RateLimit pointerRate_;
    std::int64_t inkStroke_ = 0;
    std::size_t inkStrokePoints_ = 0;
    // The control extension: who declared it, where the current helper socket's request
    // stands (a new helper socket, a new host control channel, the end of sharing and the
    // session's end all return it to `none`), and the room's rates, kept across the
    // helper's reconnections.
    bool hostControl() const { return hostCapabilities_.control.value_or(0) >= wire::controlVersion; }
    enum class ControlPhase { none, requested, granted };
    bool helperControl_ = false;
    ControlPhase control_ = ControlPhase::none;
    RateLimit controlInputRate_;
    RateLimit controlRequestRate_;
    boost::asio::steady_timer reportTimer_;
    bool reporting_ = false;
    std::weak_ptr<Peer> reportedHelper_;  // the helper `lastSample_` belongs to
    HelperMediaStats lastSample_;
    std::chrono::steady_clock::time_point lastReportAt_;

    std::vector<ChatMessage> history_;
    std::unordered_map<std::string, std::size_t> historyById_;
    std::size_t historyBytes_ = 0;  // the history's size as relayed "message" texts
    std::int64_t nextSeq_ = 1;

    // What the last snapshot made for the host showed (see sendHostSnapshotIfChanged);
    // the history is not part of it, since each new message reaches the host by itself.
    struct HostView {
        const Peer* host = nullptr;
        bool helperConnected = false;
        std::optional<std::int64_t> helperVideo;
        bool sharing = false;
        bool systemAudio = false;
        bool microphone = false;
        bool helperOpus = false;  // helperOpusAudio, for a host that declared opusAudio
        bool control = false;     // the grant in force, for a host that declared control
        friend bool operator==(const HostView&, const HostView&) = default;
    };
    HostView hostView() const;
    mutable std::optional<HostView> shownToHost_;

    std::shared_ptr<BufferPool> videoPool_;
    std::shared_ptr<BufferPool> audioPool_;
    Stats stats_;
};

}  // namespace vantorel::server
