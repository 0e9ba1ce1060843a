#include "server/Room.h"

#include "core/wire/AccessUnit.h"
#include "core/wire/DecodingError.h"
#include "core/wire/LinkReport.h"
#include "core/wire/Protocol.h"
#include "server/ChatRules.h"
#include "server/Log.h"
#include "server/Metrics.h"

#include <algorithm>
#include <cstring>

namespace vantorel::server {

using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t maxSafeCount = (std::uint64_t{1} << 53) - 1;

// A capability as the log shows it: its value, or "-" when not declared.
template <class T>
std::string declared(const std::optional<T>& value) {
    if (!value) return "-";
    if constexpr (std::is_same_v<T, bool>) {
        return *value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return printable("\"" + *value + "\"", 60);
    } else {
        return std::to_string(*value);
    }
}

bool isControlType(std::string_view type) {
    return type == wire::typeControlRequest || type == wire::typeControlRelease || type == wire::typeInput;
}

bool tokenMatches(std::string_view token, const Digest& expected) {
    // The length is checked first, so an oversized token isn't hashed. The room keeps digests, not
    // tokens, and compares them in constant time.
    if (token.empty() || token.size() > 256) return false;
    const Digest actual = sha256(token);
    return constantTimeEqual(std::span<const std::uint8_t>(actual), std::span<const std::uint8_t>(expected));
}

}  // namespace

// Holds the room's lock for one public call. A call that ended the room tells
// the registry once the lock is released (the registry's lock comes first).
class Room::Guard {
public:
    explicit Guard(Room& room) : room_(room), lock_(room.mutex_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
        // Taken while the lock is still held, so one call gets to run it. The assignment after it
        // matters because a moved-from std::function need not be empty.
        auto callback = std::move(room_.endedCallback_);
        room_.endedCallback_ = nullptr;
        if (!callback) return;
        // The registry lets go of the room: keep it until the call is over.
        const auto self = room_.shared_from_this();
        const std::string id = room_.id_;
        lock_.unlock();
        callback(id);
    }

private:
    Room& room_;
    std::unique_lock<std::mutex> lock_;
};

Room::Room(boost::asio::any_io_executor executor, const SessionLimits& limits, std::string id, Digest hostTokenHash,
           Digest helperTokenHash, std::int64_t accountId, std::function<void(const std::string&)> onEnded)
    : executor_(executor),
      limits_(limits),
      id_(std::move(id)),
      hostTokenHash_(hostTokenHash),
      helperTokenHash_(helperTokenHash),
      accountId_(accountId),
      onEnded_(std::move(onEnded)),
      createdAt_(Clock::now()),
      deadline_(createdAt_ + limits.sessionLifetime),
      clock_(executor),
      hostChatRate_(limits.chatBurst, limits.chatPerSecond),
      helperChatRate_(limits.chatBurst, limits.chatPerSecond),
      subscriptionRate_(limits.subscriptionBurst, limits.subscriptionPerSecond),
      helperJoinRate_(limits.helperJoinBurst, limits.helperJoinsPerSecond),
      subscriptionTimer_(executor),
      pointerRate_(limits.pointerBurst, limits.pointerPerSecond),
      controlInputRate_(limits.controlBurst, limits.controlPerSecond),
      controlRequestRate_(limits.controlRequestBurst, limits.controlRequestsPerSecond),
      reportTimer_(executor),
      videoPool_(std::make_shared<BufferPool>(limits.helperVideoQueue + 4)),
      audioPool_(std::make_shared<BufferPool>(limits.helperAudioQueue + 4)) {}

Room::~Room() = default;

// Wall-clock time is for values clients see. Deadlines use the steady clock, so setting the system
// clock doesn't lengthen or shorten a session.
std::int64_t Room::wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Holds a value in every case, 0 once the deadline is past, so callers dereference it without a
// test.
std::optional<std::int64_t> Room::remainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return std::max<std::int64_t>(0, left);
}

std::int64_t Room::expiresAtMs(std::int64_t serverNowMs) const { return serverNowMs + *remainingMs(); }

void Room::start() {
    Guard guard(*this);
    runClock();
}

bool Room::ended() const {
    std::scoped_lock lock(mutex_);
    return ended_;
}

bool Room::hostConnected() const {
    std::scoped_lock lock(mutex_);
    return hosts_[0] != nullptr;
}

Room::Stats Room::stats() const {
    std::scoped_lock lock(mutex_);
    return stats_;
}

Room::Summary Room::summary() const {
    std::scoped_lock lock(mutex_);
    return Summary{Clock::now() - createdAt_, hosts_[0] != nullptr, helper_ != nullptr, stats_.bytesIn};
}

std::optional<HelperMediaStats> Room::helperMediaStats() const {
    std::scoped_lock lock(mutex_);
    if (!helper_) return std::nullopt;
    return helper_->mediaStats();
}

void Room::runClock() {
    if (ended_) return;
    const auto now = Clock::now();
    // For example, with a 30 s interval, a 300 s threshold and 310 s left, the interval gives 30 s
    // but the threshold is 10 s away, so the timer fires in 10 s. Near the end, deadline_ caps the
    // wait.
    auto next = std::min(now + limits_.countdownInterval, deadline_);
    // One extra update when the countdown crosses the warning threshold.
    const auto warnAt = deadline_ - limits_.warningThreshold;
    if (warnAt > now) next = std::min(next, warnAt);
    clock_.expires_at(next);
    // Weak, so a pending wait doesn't keep the room alive. Moving the expiry or cancelling ends
    // the old wait with an error, and its handler then returns.
    clock_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        Guard guard(*self);
        if (!self->ended_) self->onClock();
    });
}

void Room::onClock() {
    if (Clock::now() >= deadline_) {
        endLocked("deadline");
        return;
    }
    sendHostSnapshot();
    sendHelperStatus();
    runClock();
}

Room::HostView Room::hostView() const {
    return HostView{hosts_[0].get(),
                    helper_ != nullptr,
                    helper_ ? helperVideo_ : std::nullopt,
                    state_.sharing,
                    state_.systemAudio,
                    state_.microphone,
                    helper_ != nullptr && helperOpus_,
                    hostControl() && controlGranted()};
}

SessionSnapshot Room::hostSnapshot() const {
    shownToHost_ = hostView();
    SessionSnapshot s;
    s.approved = true;
    s.hostConnected = hosts_[0] != nullptr;
    s.helperConnected = helper_ != nullptr;
    s.helperVideoGeneration.emplace(helper_ ? helperVideo_ : std::nullopt);
    s.sharing = state_.sharing;
    s.systemAudio = state_.systemAudio;
    s.microphone = state_.microphone;
    const std::int64_t now = wallClockMs();
    s.serverNow = now;
    s.expiresAt = static_cast<double>(expiresAtMs(now));
    s.sessionCountdown = SessionCountdown{*remainingMs(), limits_.warningThreshold.count()};
    s.messages = history_;
    if (hostCapabilities_.opusAudio.value_or(false)) s.helperOpusAudio = helper_ != nullptr && helperOpus_;
    // Only to a host that declared the control extension: whether its grant is in force.
    if (hostControl()) s.control = controlGranted();
    return s;
}

wire::HelperState Room::helperState() const {
    wire::HelperState s;
    s.hostConnected = hosts_[0] != nullptr;
    s.sharing = state_.sharing;
    s.systemAudio = state_.systemAudio;
    s.microphone = state_.microphone;
    s.serverNow = wallClockMs();
    s.expiresAt = expiresAtMs(s.serverNow);
    s.sessionCountdown = SessionCountdown{*remainingMs(), limits_.warningThreshold.count()};
    s.videoGeneration = helperVideo_;
    // Only to a page that declared the extension: whether its pointer reaches the host now.
    if (helperPointer_) s.pointer = pointerFlows();
    if (helperControl_) s.control = controlAvailability();
    return s;
}

void Room::sendHostSnapshot() {
    if (hosts_[0]) sendHostSnapshot(hosts_[0]);
}

void Room::sendHostSnapshotIfChanged() {
    if (!hosts_[0] || shownToHost_ == hostView()) return;
    sendHostSnapshot(hosts_[0]);
}

void Room::sendHostSnapshot(const std::shared_ptr<Peer>& peer) {
    peer->sendSnapshot([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return std::string();
        std::optional<SessionSnapshot> snapshot;
        {
            Guard guard(*self);
            if (self->ended_) return std::string();
            snapshot = self->hostSnapshot();
        }
        // Encoded without the room's lock: the history is the bulk of it.
        return wire::encode(wire::ServerMessage{std::move(*snapshot)});
    });
}

void Room::sendHelperStatus() {
    if (!helper_) return;
    helper_->sendSnapshot([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return std::string();
        std::optional<wire::HelperState> state;
        {
            Guard guard(*self);
            if (self->ended_) return std::string();
            state = self->helperState();
        }
        return wire::encode(wire::ServerMessage{wire::HelperStatus{*state}});
    });
}

void Room::send(const std::shared_ptr<Peer>& peer, const wire::ServerMessage& message) {
    peer->sendText(wire::encode(message));
}

void Room::sendError(const std::shared_ptr<Peer>& peer, std::string_view code) {
    send(peer, wire::ErrorMessage{std::string(code)});
}

Room::Refusal Room::admitHost(Channel channel, const wire::HostAuth& auth, const std::shared_ptr<Peer>& peer) {
    Guard guard(*this);
    const std::string_view clientId = auth.clientId;
    if (ended_) return wire::codeUnavailable;
    if (!tokenMatches(auth.token, hostTokenHash_)) return wire::codeUnauthorized;
    const auto index = static_cast<std::size_t>(channel);
    if (channel != Channel::control && (!hosts_[0] || hostClients_[0] != clientId)) {
        // Media follows an authenticated control channel of the same client.
        return wire::codeNotConnected;
    }
    if (auto& holder = hosts_[index]) {
        const bool fresh = Clock::now() - holder->lastHeard() < limits_.holderStaleAfter;
        if (hostClients_[index] != clientId && fresh) return wire::codeOccupied;
        // The same client reconnecting, or a holder gone silent: the new socket wins.
        if (channel == Channel::control && hostClients_[index] != clientId) {
            dropHostChannel(Channel::video, wire::closeGoingAway);
            dropHostChannel(Channel::audio, wire::closeGoingAway);
        }
        auto old = std::move(holder);
        holder.reset();
        old->close(wire::closeGoingAway, "");
    }
    hosts_[index] = peer;
    hostClients_[index] = std::string(clientId);
    if (channel == Channel::control) {
        const auto& declares = auth.capabilities;
        logEvent("host_connected",
                 "host connected (platform " + declared(declares.platform) + ", version " + declared(declares.version) +
                     ", imageChat " + declared(declares.imageChat) + ", qualityTelemetry " +
                     declared(declares.qualityTelemetry) + ", linkReports " + declared(declares.linkReports) +
                     ", pointer " + declared(declares.pointer) + ", opusAudio " + declared(declares.opusAudio) +
                     ", control " + declared(declares.control) + ")",
                 id_);
        // A grant (or a request) was given to the control channel this one replaces: a new
        // channel's person is asked again.
        endControl(ControlGrantEnd::hostLeft);
        hostCapabilities_ = declares;
        // A new control channel starts with nothing shared until the host says so.
        state_ = SharingState{};
        startLinkReports();
        sendHostSnapshot(peer);
        sendHelperStatus();
    } else {
        wire::Ready ready;
        if (channel == Channel::video) {
            // Only an integral version of at least 1 declares timed video; the reply says that
            // the units are expected with their instant in front.
            hostVideoTimed_ = auth.capabilities.captureTimes.value_or(0) >= 1;
            if (hostVideoTimed_) ready.captureTimes = wire::captureTimesVersion;
        }
        send(peer, ready);
    }
    return std::nullopt;
}

Room::Refusal Room::admitHelper(const wire::HelperAuth& auth, const std::shared_ptr<Peer>& peer) {
    Guard guard(*this);
    if (ended_) return wire::codeUnavailable;
    if (!tokenMatches(auth.token, helperTokenHash_)) return wire::codeUnauthorized;
    // Joins are limited per room, so that re-joining cannot make the room work (or
    // reset its other limits) as fast as a client can open sockets.
    if (!helperJoinRate_.take()) return wire::codeRateLimited;
    if (helper_) {
        // The newest page wins (a reload or a second tab); the old one is told why. Control
        // was the old socket's: the host stops injecting.
        endControl(ControlGrantEnd::helperReplaced);
        auto old = std::move(helper_);
        helper_.reset();
        sendError(old, wire::codeReplaced);
        old->close(wire::closePolicy, std::string(wire::codeReplaced));
    }
    helper_ = peer;
    helper_->usePools(videoPool_, audioPool_);
    // Only an integral version of at least 1 asks for timed video; anything else does not.
    helperCaptureTimes_ = auth.captureTimes.value_or(0) >= 1;
    // The chat, subscription and pointer limits are the room's: a new socket does not start afresh.
    helperPointer_ = auth.pointer.value_or(0) >= wire::pointerVersion;
    helperControl_ = auth.control.value_or(0) >= wire::controlVersion;
    inkStroke_ = 0;
    inkStrokePoints_ = 0;
    resetSubscriptionRequests();
    helperVideo_.reset();
    // Subscribing on joining is a subscription change like any other.
    const bool subscribeNow = auth.video && subscriptionRate_.take();
    if (subscribeNow) helperVideo_ = ++videoGenerations_;
    helperOpus_ = auth.opusAudio;
    logEvent("helper_connected", helperOpus_ ? "helper connected (opusAudio)" : "helper connected", id_);
    // The new socket's totals start at nothing now.
    reportedHelper_ = helper_;
    lastSample_ = HelperMediaStats{};
    lastReportAt_ = Clock::now();
    startLinkReports();
    send(peer, wire::HelperSnapshot{helperState(), history_});
    sendHostSnapshotIfChanged();
    if (auth.video && !subscribeNow) {
        pendingSubscription_ = true;
        scheduleSubscription();
    }
    return std::nullopt;
}

void Room::hostMessage(Channel channel, const std::shared_ptr<Peer>& peer,
                       const wire::Decoded<wire::ClientMessage>& decoded) {
    Guard guard(*this);
    const auto index = static_cast<std::size_t>(channel);
    if (ended_ || hosts_[index] != peer) return;
    if (channel != Channel::control) {
        // The host says nothing on a media channel after "auth".
        sendError(peer, wire::codeInvalidRequest);
        return;
    }
    const wire::ClientMessage* message = decoded.message ? &*decoded.message : nullptr;
    if (!message) {
        // A chat message that does not decode still counts against the chat rate.
        if (decoded.type == wire::typeMessage) {
            receiveChat(peer, wire::roleHost, nullptr, false, hostChatRate_);
        } else {
            sendError(peer, wire::codeInvalidRequest);
        }
    } else if (const auto* chat = std::get_if<wire::ChatSend>(message)) {
        receiveChat(peer, wire::roleHost, chat, false, hostChatRate_);
    } else if (const auto* state = std::get_if<wire::SharingState>(message)) {
        receiveState(*state);
    } else if (std::holds_alternative<wire::EndSession>(*message)) {
        logEvent("host_ended", "host ended the session", id_);
        endLocked("host");
    } else {
        sendError(peer, wire::codeInvalidRequest);
    }
}

void Room::receiveState(const wire::SharingState& message) {
    if (const auto& quality = message.quality) {
        logEvent(
            "capture_attempt",
            "capture attempt " + (quality->attempt ? std::to_string(*quality->attempt) : std::string("?")) +
                (quality->result ? " result " + printable("\"" + *quality->result + "\"", 40) : std::string(" began")),
            id_);
    }
    if (message.error) {
        logEvent("host_report", "host reports: " + printable(*message.error, 900), id_, {}, "warning");
    }
    const SharingState next{message.sharing, message.systemAudio, message.microphone};
    const auto controlBefore = controlAvailability();
    bool changed = next.sharing != state_.sharing || next.systemAudio != state_.systemAudio ||
                   next.microphone != state_.microphone;
    state_ = next;
    if (!state_.sharing) {
        endControl(ControlGrantEnd::sharingStopped);
    } else if (hostControl()) {
        receiveGrant(message.control.value_or(false));
    }
    changed = changed || controlAvailability() != controlBefore;
    // Every "state" gets a snapshot: the host waits for one to confirm sharing.
    sendHostSnapshot();
    if (changed) {
        if (!state_.sharing && helper_) helper_->restartVideo();
        sendHelperStatus();
    }
}

void Room::receiveGrant(bool grants) {
    if (grants) {
        // A grant counts only for the current helper socket's request; any other is ignored.
        if (control_ != ControlPhase::requested) return;
        control_ = ControlPhase::granted;
        metrics().controlGrantStarted();
        logEvent("control_granted", "control granted", id_);
    } else if (control_ == ControlPhase::requested) {
        control_ = ControlPhase::none;  // the host's "no"
    } else {
        endControl(ControlGrantEnd::host);
    }
}

wire::ControlAvailability Room::controlAvailability() const {
    if (!helperControl_ || !hostControl() || !hosts_[0] || !helper_ || !state_.sharing) {
        return wire::ControlAvailability::unavailable;
    }
    switch (control_) {
    case ControlPhase::requested:
        return wire::ControlAvailability::requested;
    case ControlPhase::granted:
        return wire::ControlAvailability::granted;
    case ControlPhase::none:
        break;
    }
    return wire::ControlAvailability::available;
}

void Room::endControl(ControlGrantEnd why) {
    if (control_ == ControlPhase::none) return;
    const bool granted = controlGranted();
    control_ = ControlPhase::none;
    // The host hears of the ends it did not cause itself; a request it has not answered
    // ends the same way, so that its question goes away.
    std::optional<wire::ControlEndReason> reason;
    switch (why) {
    case ControlGrantEnd::released:
        reason = wire::ControlEndReason::released;
        break;
    case ControlGrantEnd::helperLeft:
        reason = wire::ControlEndReason::helperLeft;
        break;
    case ControlGrantEnd::helperReplaced:
        reason = wire::ControlEndReason::helperReplaced;
        break;
    case ControlGrantEnd::sharingStopped:
        reason = wire::ControlEndReason::sharingStopped;
        break;
    case ControlGrantEnd::host:
    case ControlGrantEnd::hostLeft:
    case ControlGrantEnd::sessionEnded:
        break;
    }
    if (reason && hosts_[0] && hostControl()) send(hosts_[0], wire::ControlEnd{*reason});
    if (!granted) return;
    metrics().controlGrantEnded(why);
    static constexpr std::string_view names[] = {"released", "helperLeft", "helperReplaced", "sharingStopped",
                                                 "host",     "hostLeft",   "sessionEnded"};
    logEvent("control_ended", "control ended (" + std::string(names[static_cast<std::size_t>(why)]) + ")", id_);
}

void Room::receiveControl(const std::shared_ptr<Peer>& from, std::string_view type,
                          const wire::ClientMessage* message) {
    if (type == wire::typeInput) {
        // Neither logged nor kept: relayed at once, or gone.
        if (!helperControl_) {
            ++stats_.controlInputRefused;
            metrics().controlInputDropped(ControlInputDrop::refused);
            sendError(from, wire::codeInvalidRequest);
            return;
        }
        // Beyond the rate a message is dropped without an answer, so a flood is not
        // answered with a flood; the page never sends that fast.
        if (!controlInputRate_.take()) {
            ++stats_.controlInputRate;
            metrics().controlInputDropped(ControlInputDrop::rate);
            return;
        }
        const auto* input = message ? std::get_if<wire::RemoteInput>(message) : nullptr;
        if (!input) {
            ++stats_.controlInputRefused;
            metrics().controlInputDropped(ControlInputDrop::refused);
            sendError(from, wire::codeInvalidRequest);
            return;
        }
        if (controlAvailability() != wire::ControlAvailability::granted) {
            ++stats_.controlInputNoGrant;
            metrics().controlInputDropped(ControlInputDrop::noGrant);
            return;
        }
        ++stats_.controlInputRelayed;
        metrics().controlInputRelayed();
        send(hosts_[0], wire::ServerMessage{*input});
        return;
    }
    if (!helperControl_) {
        sendError(from, wire::codeInvalidRequest);
        return;
    }
    if (type == wire::typeControlRequest) {
        if (!controlRequestRate_.take()) {
            ++stats_.controlRequestsDropped;
            metrics().controlRequest(ControlRequestOutcome::rate);
            return;
        }
        if (controlAvailability() != wire::ControlAvailability::available) {
            ++stats_.controlRequestsDropped;
            metrics().controlRequest(ControlRequestOutcome::notAvailable);
            return;
        }
        control_ = ControlPhase::requested;
        metrics().controlRequest(ControlRequestOutcome::relayed);
        send(hosts_[0], wire::ControlRequest{});
        sendHelperStatus();
        return;
    }
    // "controlRelease": gives a grant back or withdraws a request; without either, nothing to do.
    if (control_ == ControlPhase::none) return;
    endControl(ControlGrantEnd::released);
    sendHelperStatus();
    sendHostSnapshotIfChanged();
}

void Room::receiveChat(const std::shared_ptr<Peer>& from, std::string_view sender, const wire::ChatSend* message,
                       bool allowImages, RateLimit& rate) {
    if (!rate.take()) {
        // Neither stored nor acknowledged: the sender may send it again later.
        sendError(from, wire::codeRateLimited);
        return;
    }
    if (!message) {
        sendError(from, wire::codeInvalidMessage);
        return;
    }
    if (auto refusal = ChatRules::refusal(*message, allowImages)) {
        sendError(from, *refusal);
        return;
    }
    const wire::ServerMessage ack = wire::Ack{message->id};
    if (auto it = historyById_.find(message->id); it != historyById_.end()) {
        const auto& existing = history_[it->second];
        if (existing.sender == sender && existing.kind == message->kind && existing.text == message->text) {
            send(from, ack);  // a resend: confirm it again
        } else {
            sendError(from, wire::codeIdConflict);
        }
        return;
    }
    ChatMessage stored{message->id,         message->kind, message->text,
                       std::string(sender), nextSeq_,      static_cast<double>(wallClockMs())};
    std::string relayed = wire::encode(wire::ServerMessage{stored});
    const std::size_t cost = relayed.size();
    if (history_.size() >= limits_.maxMessages || historyBytes_ + cost > limits_.maxHistoryBytes) {
        sendError(from, wire::codeMessageLimit);
        return;
    }
    ++nextSeq_;
    historyById_.emplace(stored.id, history_.size());
    history_.push_back(std::move(stored));
    historyBytes_ += cost;
    metrics().chatRelayed(sender == wire::roleHost);
    send(from, ack);
    if (hosts_[0]) hosts_[0]->sendText(relayed);
    if (helper_) helper_->sendText(std::move(relayed));
}

void Room::hostBinary(Channel channel, const std::shared_ptr<Peer>& peer, std::span<const std::uint8_t> payload) {
    Guard guard(*this);
    const auto index = static_cast<std::size_t>(channel);
    if (ended_ || hosts_[index] != peer) return;
    if (channel == Channel::control) {
        sendError(peer, wire::codeInvalidRequest);
        return;
    }
    stats_.bytesIn += payload.size();
    if (channel == Channel::video) {
        ++stats_.videoIn;
        metrics().frameReceived(MediaKind::video, payload.size());
        // The unit's instant in the server's clock: the host's capture instant when it sends
        // one (within the last minute, and not after its arrival), else its arrival.
        const std::int64_t arrival = wallClockMs();
        std::int64_t instant = arrival;
        if (hostVideoTimed_) {
            if (payload.size() < 8) {
                ++stats_.videoMalformed;
                metrics().framesDropped(DropReason::malformed);
                return;
            }
            std::uint64_t stamp = 0;
            for (std::size_t i = 0; i < 8; ++i) stamp = stamp << 8 | payload[i];
            const auto captured = static_cast<std::int64_t>(stamp);
            if (captured > 0) instant = std::clamp(captured, arrival - 60'000, arrival);
            payload = payload.subspan(8);
        }
        const auto keyframe = wire::isKeyframe(payload);
        if (!keyframe) {
            ++stats_.videoMalformed;
            metrics().framesDropped(DropReason::malformed);
            return;
        }
        if (!helper_ || !helperVideo_ || !state_.sharing) return;
        Bytes frame = videoPool_->take();
        // A helper that asked gets the unit's instant in the server's clock (the clock of its
        // snapshots).
        const std::size_t header = helperCaptureTimes_ ? wire::helperTimedVideoHeader : 1;
        frame.resize(payload.size() + header);
        frame[0] = helperCaptureTimes_ ? wire::helperTimedVideoTag : wire::helperVideoTag;
        if (helperCaptureTimes_) {
            const auto stamp = static_cast<std::uint64_t>(instant);
            for (int i = 0; i < 8; ++i) frame[1 + i] = static_cast<std::uint8_t>(stamp >> (8 * (7 - i)));
        }
        std::memcpy(frame.data() + header, payload.data(), payload.size());
        helper_->sendVideo(std::move(frame), *keyframe);
        return;
    }
    ++stats_.audioIn;
    metrics().frameReceived(MediaKind::audio, payload.size());
    const bool wellFormed = wire::isAudioPacket(payload);
    const bool announced =
        wellFormed &&
        (wire::audioSourceOf(payload[0]) == wire::audioSourceSystem ? state_.systemAudio : state_.microphone);
    if (!announced) {
        ++stats_.audioRefused;
        metrics().framesDropped(wellFormed ? DropReason::notAnnounced : DropReason::malformed);
        return;
    }
    if (!helper_) return;
    // Opus goes only from a host that declared it to a page that declared it; the page
    // that replaced an Opus page gets none of what was on its way (the host changes
    // codec after the snapshot that tells it).
    if ((payload[0] & wire::audioOpusFlag) && !(hostCapabilities_.opusAudio.value_or(false) && helperOpus_)) {
        ++stats_.opusNotDeclared;
        metrics().framesDropped(DropReason::notDeclared);
        return;
    }
    Bytes packet = audioPool_->take();
    packet.resize(payload.size() + 1);
    packet[0] = wire::helperAudioTag;
    std::memcpy(packet.data() + 1, payload.data(), payload.size());
    helper_->sendAudio(std::move(packet));
}

void Room::helperMessage(const std::shared_ptr<Peer>& peer, const wire::Decoded<wire::ClientMessage>& decoded) {
    Guard guard(*this);
    if (ended_ || helper_ != peer) return;
    const wire::ClientMessage* message = decoded.message ? &*decoded.message : nullptr;
    if (!message) {
        if (decoded.type == wire::typeMessage) {
            receiveChat(peer, wire::roleHelper, nullptr, true, helperChatRate_);
        } else if (wire::isPointerType(decoded.type) && helperPointer_) {
            receivePointer(peer, std::nullopt);
        } else if (isControlType(decoded.type)) {
            receiveControl(peer, decoded.type, nullptr);
        } else {
            sendError(peer, wire::codeInvalidRequest);
        }
    } else if (const auto* chat = std::get_if<wire::ChatSend>(message)) {
        receiveChat(peer, wire::roleHelper, chat, true, helperChatRate_);
    } else if (const auto* subscription = std::get_if<wire::VideoSubscription>(message)) {
        requestSubscription(subscription->enabled);
    } else if (std::optional<wire::PointerMessage> pointer = wire::pointerMessage(*message); pointer && helperPointer_) {
        receivePointer(peer, pointer);
    } else if (isControlType(decoded.type)) {
        receiveControl(peer, decoded.type, message);
    } else {
        sendError(peer, wire::codeInvalidRequest);
    }
}

bool Room::pointerFlows() const { return helperPointer_ && hostPointer() && hosts_[0] && state_.sharing; }

void Room::receivePointer(const std::shared_ptr<Peer>& from, const std::optional<wire::PointerMessage>& message) {
    // Beyond the rate a message is dropped without an answer, so a flood is not
    // answered with a flood; the page never sends that fast.
    if (!pointerRate_.take()) {
        ++stats_.pointerDropped;
        return;
    }
    if (!message) {
        ++stats_.pointerRefused;
        sendError(from, wire::codeInvalidRequest);
        return;
    }
    if (const auto* ink = std::get_if<wire::InkStroke>(&*message)) {
        if (ink->stroke != inkStroke_) {
            inkStroke_ = ink->stroke;
            inkStrokePoints_ = 0;
        }
        if (inkStrokePoints_ + ink->points.size() > wire::maxInkPointsPerStroke) {
            ++stats_.pointerRefused;
            sendError(from, wire::codeInvalidMessage);
            return;
        }
        inkStrokePoints_ += ink->points.size();
    }
    // Neither kept nor put in any history: what the host cannot take now is gone.
    if (!pointerFlows()) {
        ++stats_.pointerDropped;
        return;
    }
    ++stats_.pointerRelayed;
    send(hosts_[0], wire::relayed(*message));
}

void Room::requestSubscription(bool enabled) {
    const bool waiting = pendingSubscription_.has_value();
    if (!waiting && subscriptionRate_.take()) {
        applySubscription(enabled);
        return;
    }
    pendingSubscription_ = enabled;
    if (waiting) return;
    scheduleSubscription();
}

void Room::scheduleSubscription() {
    subscriptionTimer_.expires_at(subscriptionRate_.nextAt());
    subscriptionTimer_.async_wait(
        [weak = weak_from_this(), helper = std::weak_ptr<Peer>(helper_)](boost::system::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            Guard guard(*self);
            if (self->ended_ || !self->helper_ || self->helper_ != helper.lock()) return;
            if (!self->pendingSubscription_) return;
            const bool latest = *self->pendingSubscription_;
            self->pendingSubscription_.reset();
            self->subscriptionRate_.take();
            self->applySubscription(latest);
        });
}

void Room::applySubscription(bool enabled) {
    // Every subscription is a new generation: the host restarts at a key frame.
    if (enabled) {
        helperVideo_ = ++videoGenerations_;
    } else {
        helperVideo_.reset();
    }
    helper_->restartVideo();
    sendHostSnapshotIfChanged();
    sendHelperStatus();
}

void Room::resetSubscriptionRequests() {
    pendingSubscription_.reset();
    subscriptionTimer_.cancel();
}

void Room::helperBinary(const std::shared_ptr<Peer>& peer) {
    Guard guard(*this);
    if (ended_ || helper_ != peer) return;
    sendError(peer, wire::codeInvalidRequest);
}

void Room::dropHostChannel(Channel channel, std::uint16_t code) {
    const auto index = static_cast<std::size_t>(channel);
    if (auto peer = std::move(hosts_[index])) {
        hosts_[index].reset();
        hostClients_[index].clear();
        peer->close(code, "");
    }
}

void Room::detach(const std::shared_ptr<Peer>& peer) {
    Guard guard(*this);
    if (ended_) return;
    if (hosts_[0] == peer) {
        endControl(ControlGrantEnd::hostLeft);
        hosts_[0].reset();
        hostClients_[0].clear();
        hostCapabilities_ = {};
        // Media does not outlive its control channel; the host starts sharing again.
        dropHostChannel(Channel::video, wire::closeGoingAway);
        dropHostChannel(Channel::audio, wire::closeGoingAway);
        state_ = SharingState{};
        logEvent("host_disconnected", "host control channel closed", id_);
        if (helper_) helper_->restartVideo();
        sendHelperStatus();
        return;
    }
    for (std::size_t i = 1; i < hosts_.size(); ++i) {
        if (hosts_[i] == peer) {
            hosts_[i].reset();
            hostClients_[i].clear();
            return;
        }
    }
    if (helper_ == peer) {
        endControl(ControlGrantEnd::helperLeft);
        helper_.reset();
        helperVideo_.reset();
        helperPointer_ = false;
        helperControl_ = false;
        helperOpus_ = false;
        resetSubscriptionRequests();
        logEvent("helper_left", "helper left", id_);
        sendHostSnapshotIfChanged();
    }
}

void Room::startLinkReports() {
    if (ended_ || reporting_ || !hostLinkReports() || !hosts_[0] || !helper_) return;
    reporting_ = true;
    reportTimer_.expires_after(std::chrono::milliseconds(wire::linkReportIntervalMs));
    reportTimer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        auto self = weak.lock();
        if (!self || ec) return;
        Guard guard(*self);
        self->reporting_ = false;
        self->sendLinkReport();
        self->startLinkReports();
    });
}

void Room::sendLinkReport() {
    if (ended_ || !hostLinkReports() || !hosts_[0] || !helper_) return;
    const auto now = Clock::now();
    const HelperMediaStats sample = helper_->mediaStats();
    if (reportedHelper_.lock() != helper_) {
        // A new helper's socket: its totals start now.
        reportedHelper_ = helper_;
        lastSample_ = sample;
        lastReportAt_ = now;
        return;
    }
    auto delta = [](std::uint64_t now, std::uint64_t before) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(now >= before ? now - before : 0, maxSafeCount));
    };
    const VideoDrops& drops = sample.videoDrops;
    const VideoDrops& before = lastSample_.videoDrops;
    LinkReport report;
    report.intervalMs = std::clamp<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - lastReportAt_).count(), 1,
        LinkReport::maxIntervalMs);
    report.deliveredBytes = delta(sample.bytesAcked, lastSample_.bytesAcked);
    report.deliveryRate = delta(sample.deliveryRateBytesPerSecond, 0);
    report.unsentBytes = delta(sample.unsentBytes, 0);
    report.queuedFrames = static_cast<std::int64_t>(sample.queuedFrames);
    report.queueAgeMs = std::max<std::int64_t>(0, sample.queueAge.count());
    report.dropped.queueFull = delta(drops.full + drops.replaced, before.full + before.replaced);
    report.dropped.keyFrameWait = delta(drops.noReference, before.noReference);
    report.dropped.tooOld = delta(drops.age, before.age);
    // The round trips only once the kernel measured both (a socket that has not written yet).
    auto roundTrip = [](std::chrono::microseconds us) {
        return std::clamp<std::int64_t>(us.count(), 1, LinkReport::maxRttUs);
    };
    if (sample.roundTrip.count() > 0 && sample.minRoundTrip.count() > 0) {
        report.rttUs = roundTrip(sample.roundTrip);
        report.minRttUs = roundTrip(sample.minRoundTrip);
    }
    lastSample_ = sample;
    lastReportAt_ = now;
    send(hosts_[0], report);
}

void Room::end(std::string_view why) {
    Guard guard(*this);
    endLocked(why);
}

void Room::endLocked(std::string_view why) {
    if (ended_) return;
    endControl(ControlGrantEnd::sessionEnded);
    ended_ = true;
    clock_.cancel();
    subscriptionTimer_.cancel();
    reportTimer_.cancel();
    reportedHelper_.reset();
    const std::string endedText = wire::encode(wire::ServerMessage{wire::Ended{}});
    if (hosts_[0]) hosts_[0]->sendText(endedText);
    if (helper_) helper_->sendText(endedText);
    for (auto& peer : hosts_) {
        if (peer) peer->close(wire::closeNormal, std::string(wire::sessionEndedReason));
        peer.reset();
    }
    if (helper_) helper_->close(wire::closeNormal, std::string(wire::sessionEndedReason));
    helper_.reset();
    logEvent("room_ended",
             "ended (" + std::string(why) + "), " + std::to_string(history_.size()) + " messages, video in " +
                 std::to_string(stats_.videoIn) + " (malformed " + std::to_string(stats_.videoMalformed) +
                 "), audio in " + std::to_string(stats_.audioIn),
             id_);
    history_.clear();
    historyById_.clear();
    // The registry forgets the room once the lock is released (see Guard).
    endedCallback_ = std::move(onEnded_);
    onEnded_ = nullptr;
}

void Room::shutdown() {
    // The room does not outlive this process: its host and helper are told the
    // session ended, so that a host does not reconnect to a room that is gone.
    end("the server is stopping");
}

}  // namespace vantorel::server
