#include "server/Room.h"

#include "core/wire/AccessUnit.h"
#include "core/wire/DecodingError.h"
#include "core/wire/LinkReport.h"
#include "core/wire/Protocol.h"
#include "core/wire/SessionSnapshot.h"
#include "server/ChatRules.h"
#include "server/Log.h"
#include "server/Metrics.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstring>

namespace vantorel::server {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t maxSafeCount = (std::uint64_t{1} << 53) - 1;

std::string typed(json::value value, std::string_view type) {
    json::object out;
    out["type"] = type;
    for (auto& member : value.as_object()) out.emplace(member.key(), std::move(member.value()));
    return json::serialize(out);
}

// A serialised object without "messages", with the history's messages added:
// the history is serialised once, as it grows, not for every snapshot.
std::string withHistory(std::string object, const std::string& messages) {
    object.pop_back();  // the closing brace
    object += R"(,"messages":[)";
    object += messages;
    object += "]}";
    return object;
}

std::string errorText(std::string_view code) {
    json::object o;
    o["type"] = wire::typeError;
    o["code"] = code;
    return json::serialize(o);
}

std::optional<json::object> parseObject(std::string_view text) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.as_object());
}

std::string_view typeOf(const json::object& o) {
    const auto* t = o.if_contains("type");
    return t && t->is_string() ? std::string_view(t->get_string()) : std::string_view();
}

bool tokenMatches(std::string_view token, const Digest& expected) {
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
      reportTimer_(executor),
      videoPool_(std::make_shared<BufferPool>(limits.helperVideoQueue + 4)),
      audioPool_(std::make_shared<BufferPool>(limits.helperAudioQueue + 4)) {}

Room::~Room() = default;

std::int64_t Room::wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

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
    auto next = std::min(now + limits_.countdownInterval, deadline_);
    // One extra update when the countdown crosses the warning threshold.
    const auto warnAt = deadline_ - limits_.warningThreshold;
    if (warnAt > now) next = std::min(next, warnAt);
    clock_.expires_at(next);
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
    return HostView{hosts_[0].get(), helper_ != nullptr, helper_ ? helperVideo_ : std::nullopt,
                    state_.sharing,  state_.systemAudio, state_.microphone};
}

std::string Room::hostSnapshot() const {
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
    json::value fields = s.toJson();
    fields.as_object().erase("messages");
    return withHistory(typed(std::move(fields), wire::typeSnapshot), historyJson_);
}

std::string Room::helperSnapshot(bool withMessages) const {
    json::object o;
    o["type"] = withMessages ? wire::typeSnapshot : wire::typeStatus;
    o["hostConnected"] = hosts_[0] != nullptr;
    o["sharing"] = state_.sharing;
    o["systemAudio"] = state_.systemAudio;
    o["microphone"] = state_.microphone;
    const std::int64_t now = wallClockMs();
    o["serverNow"] = now;
    o["expiresAt"] = expiresAtMs(now);
    o["sessionCountdown"] = SessionCountdown{*remainingMs(), limits_.warningThreshold.count()}.toJson();
    if (helperVideo_) {
        o["videoGeneration"] = *helperVideo_;
    } else {
        o["videoGeneration"] = nullptr;
    }
    // Only to a page that declared the extension: whether its pointer reaches the host now.
    if (helperPointer_) o["pointer"] = pointerFlows();
    if (!withMessages) return json::serialize(o);
    return withHistory(json::serialize(o), historyJson_);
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
        Guard guard(*self);
        return self->ended_ ? std::string() : self->hostSnapshot();
    });
}

void Room::sendHelperStatus() {
    if (!helper_) return;
    helper_->sendSnapshot([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return std::string();
        Guard guard(*self);
        return self->ended_ ? std::string() : self->helperSnapshot(false);
    });
}

void Room::sendError(const std::shared_ptr<Peer>& peer, std::string_view code) { peer->sendText(errorText(code)); }

Room::Refusal Room::admitHost(Channel channel, std::string_view token, std::string_view clientId,
                              const std::shared_ptr<Peer>& peer, const json::object& auth) {
    Guard guard(*this);
    if (ended_) return wire::codeUnavailable;
    if (!tokenMatches(token, hostTokenHash_)) return wire::codeUnauthorized;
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
        auto field = [&](const char* key) -> std::string {
            const auto* v = auth.if_contains(key);
            if (!v) return "-";
            return printable(json::serialize(*v), 60);
        };
        logEvent("host_connected",
                 "host connected (platform " + field("platform") + ", version " + field("version") + ", imageChat " +
                     field("imageChat") + ", qualityTelemetry " + field("qualityTelemetry") + ", linkReports " +
                     field("linkReports") + ", pointer " + field("pointer") + ")",
                 id_);
        // A new control channel starts with nothing shared until the host says so.
        state_ = SharingState{};
        hostPointer_ = wire::declaresPointer(auth);
        // Only an integral version of at least 1 asks for reports; anything else does not.
        const auto* linkReports = auth.if_contains(wire::capabilityLinkReports);
        hostLinkReports_ = linkReports && ((linkReports->is_int64() && linkReports->get_int64() >= 1) ||
                                           (linkReports->is_uint64() && linkReports->get_uint64() >= 1));
        startLinkReports();
        sendHostSnapshot(peer);
        sendHelperStatus();
    } else {
        json::object ready;
        ready["type"] = wire::typeReady;
        peer->sendText(json::serialize(ready));
    }
    return std::nullopt;
}

Room::Refusal Room::admitHelper(std::string_view token, bool wantsVideo, const std::shared_ptr<Peer>& peer,
                                bool pointer) {
    Guard guard(*this);
    if (ended_) return wire::codeUnavailable;
    if (!tokenMatches(token, helperTokenHash_)) return wire::codeUnauthorized;
    // Joins are limited per room, so that re-joining cannot make the room work (or
    // reset its other limits) as fast as a client can open sockets.
    if (!helperJoinRate_.take()) return wire::codeRateLimited;
    if (helper_) {
        // The newest page wins (a reload or a second tab); the old one is told why.
        auto old = std::move(helper_);
        helper_.reset();
        sendError(old, wire::codeReplaced);
        old->close(wire::closePolicy, std::string(wire::codeReplaced));
    }
    helper_ = peer;
    helper_->usePools(videoPool_, audioPool_);
    // The chat, subscription and pointer limits are the room's: a new socket does not start afresh.
    helperPointer_ = pointer;
    inkStroke_ = 0;
    inkStrokePoints_ = 0;
    resetSubscriptionRequests();
    helperVideo_.reset();
    // Subscribing on joining is a subscription change like any other.
    const bool subscribeNow = wantsVideo && subscriptionRate_.take();
    if (subscribeNow) helperVideo_ = ++videoGenerations_;
    logEvent("helper_connected", "helper connected", id_);
    // The new socket's totals start at nothing now.
    reportedHelper_ = helper_;
    lastSample_ = HelperMediaStats{};
    lastReportAt_ = Clock::now();
    startLinkReports();
    peer->sendText(helperSnapshot(true));
    sendHostSnapshotIfChanged();
    if (wantsVideo && !subscribeNow) {
        pendingSubscription_ = true;
        scheduleSubscription();
    }
    return std::nullopt;
}

void Room::hostText(Channel channel, const std::shared_ptr<Peer>& peer, std::string_view text) {
    Guard guard(*this);
    const auto index = static_cast<std::size_t>(channel);
    if (ended_ || hosts_[index] != peer) return;
    if (channel != Channel::control) {
        // The host says nothing on a media channel after "auth".
        sendError(peer, wire::codeInvalidRequest);
        return;
    }
    auto message = parseObject(text);
    if (!message) {
        sendError(peer, wire::codeInvalidRequest);
        return;
    }
    const auto type = typeOf(*message);
    if (type == wire::typeMessage) {
        receiveChat(peer, wire::roleHost, *message, false, hostChatRate_);
    } else if (type == wire::typeState) {
        receiveState(peer, *message);
    } else if (type == wire::typeEnd) {
        logEvent("host_ended", "host ended the session", id_);
        endLocked("host");
    } else {
        sendError(peer, wire::codeInvalidRequest);
    }
}

void Room::receiveState(const std::shared_ptr<Peer>& from, const json::object& message) {
    const auto* sharing = message.if_contains("sharing");
    const auto* systemAudio = message.if_contains("systemAudio");
    const auto* microphone = message.if_contains("microphone");
    const auto* quality = message.if_contains("quality");
    const auto* error = message.if_contains("error");
    if (!sharing || !sharing->is_bool() || !systemAudio || !systemAudio->is_bool() || !microphone ||
        !microphone->is_bool() || (quality && !quality->is_object()) || (error && !error->is_string())) {
        sendError(from, wire::codeInvalidRequest);
        return;
    }
    if (quality) {
        const auto& q = quality->get_object();
        const auto* attempt = q.if_contains("attempt");
        const auto* result = q.if_contains("result");
        logEvent("capture_attempt",
                 "capture attempt " + (attempt ? printable(json::serialize(*attempt), 20) : std::string("?")) +
                     (result ? " result " + printable(json::serialize(*result), 40) : std::string(" began")),
                 id_);
    }
    if (error) {
        logEvent("host_report", "host reports: " + printable(error->get_string(), 900), id_, {}, "warning");
    }
    const SharingState next{sharing->get_bool(), systemAudio->get_bool(), microphone->get_bool()};
    const bool changed = next.sharing != state_.sharing || next.systemAudio != state_.systemAudio ||
                         next.microphone != state_.microphone;
    state_ = next;
    // Every "state" gets a snapshot: the host waits for one to confirm sharing.
    sendHostSnapshot();
    if (changed) {
        if (!state_.sharing && helper_) helper_->restartVideo();
        sendHelperStatus();
    }
}

void Room::receiveChat(const std::shared_ptr<Peer>& from, std::string_view sender, const json::object& message,
                       bool allowImages, RateLimit& rate) {
    if (!rate.take()) {
        // Neither stored nor acknowledged: the sender may send it again later.
        sendError(from, wire::codeRateLimited);
        return;
    }
    auto parsed = ChatRules::parse(message, allowImages);
    if (auto* code = std::get_if<std::string>(&parsed)) {
        sendError(from, *code);
        return;
    }
    auto& chat = std::get<IncomingChat>(parsed);
    json::object ack;
    ack["type"] = wire::typeAck;
    ack["id"] = chat.id;
    if (auto it = historyById_.find(chat.id); it != historyById_.end()) {
        const auto& existing = history_[it->second];
        if (existing.sender == sender && existing.kind == chat.kind && existing.text == chat.text) {
            from->sendText(json::serialize(ack));  // a resend: confirm it again
        } else {
            sendError(from, wire::codeIdConflict);
        }
        return;
    }
    ChatMessage stored{
        chat.id, chat.kind, std::move(chat.text), std::string(sender), nextSeq_, static_cast<double>(wallClockMs())};
    std::string relayed = typed(stored.toJson(), wire::typeMessage);
    const std::size_t cost = relayed.size();
    if (history_.size() >= limits_.maxMessages || historyBytes_ + cost > limits_.maxHistoryBytes) {
        sendError(from, wire::codeMessageLimit);
        return;
    }
    ++nextSeq_;
    if (!historyJson_.empty()) historyJson_ += ',';
    historyJson_ += json::serialize(stored.toJson());
    historyById_.emplace(stored.id, history_.size());
    history_.push_back(std::move(stored));
    historyBytes_ += cost;
    metrics().chatRelayed(sender == wire::roleHost);
    from->sendText(json::serialize(ack));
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
        const auto keyframe = wire::isKeyframe(payload);
        if (!keyframe) {
            ++stats_.videoMalformed;
            metrics().framesDropped(DropReason::malformed);
            return;
        }
        if (!helper_ || !helperVideo_ || !state_.sharing) return;
        Bytes frame = videoPool_->take();
        frame.resize(payload.size() + 1);
        frame[0] = wire::helperVideoTag;
        std::memcpy(frame.data() + 1, payload.data(), payload.size());
        helper_->sendVideo(std::move(frame), *keyframe);
        return;
    }
    ++stats_.audioIn;
    metrics().frameReceived(MediaKind::audio, payload.size());
    const bool announced = wire::isAudioPacket(payload) &&
                           (payload[0] == wire::audioSourceSystem ? state_.systemAudio : state_.microphone);
    if (!announced) {
        ++stats_.audioRefused;
        metrics().framesDropped(wire::isAudioPacket(payload) ? DropReason::notAnnounced : DropReason::malformed);
        return;
    }
    if (!helper_) return;
    Bytes packet = audioPool_->take();
    packet.resize(payload.size() + 1);
    packet[0] = wire::helperAudioTag;
    std::memcpy(packet.data() + 1, payload.data(), payload.size());
    helper_->sendAudio(std::move(packet));
}

void Room::helperText(const std::shared_ptr<Peer>& peer, std::string_view text) {
    Guard guard(*this);
    if (ended_ || helper_ != peer) return;
    auto message = parseObject(text);
    if (!message) {
        sendError(peer, wire::codeInvalidRequest);
        return;
    }
    const auto type = typeOf(*message);
    if (type == wire::typeMessage) {
        receiveChat(peer, wire::roleHelper, *message, true, helperChatRate_);
    } else if (type == wire::typeVideo) {
        const auto* enabled = message->if_contains("enabled");
        if (!enabled || !enabled->is_bool()) {
            sendError(peer, wire::codeInvalidRequest);
            return;
        }
        requestSubscription(enabled->get_bool());
    } else if (wire::isPointerType(type) && helperPointer_) {
        std::optional<wire::PointerMessage> decoded;
        try {
            decoded = wire::decodePointerMessage(*message, type);
        } catch (const DecodingError&) {}
        receivePointer(peer, decoded);
    } else {
        sendError(peer, wire::codeInvalidRequest);
    }
}

bool Room::pointerFlows() const { return helperPointer_ && hostPointer_ && hosts_[0] && state_.sharing; }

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
    hosts_[0]->sendText(wire::encode(*message));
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
        hosts_[0].reset();
        hostClients_[0].clear();
        // Media does not outlive its control channel; the host starts sharing again.
        dropHostChannel(Channel::video, wire::closeGoingAway);
        dropHostChannel(Channel::audio, wire::closeGoingAway);
        state_ = SharingState{};
        hostPointer_ = false;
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
        helper_.reset();
        helperVideo_.reset();
        helperPointer_ = false;
        resetSubscriptionRequests();
        logEvent("helper_left", "helper left", id_);
        sendHostSnapshotIfChanged();
    }
}

void Room::startLinkReports() {
    if (ended_ || reporting_ || !hostLinkReports_ || !hosts_[0] || !helper_) return;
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
    if (ended_ || !hostLinkReports_ || !hosts_[0] || !helper_) return;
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
    lastSample_ = sample;
    lastReportAt_ = now;
    hosts_[0]->sendText(typed(report.toJson(), wire::typeLinkReport));
}

void Room::end(std::string_view why) {
    Guard guard(*this);
    endLocked(why);
}

void Room::endLocked(std::string_view why) {
    if (ended_) return;
    ended_ = true;
    clock_.cancel();
    subscriptionTimer_.cancel();
    reportTimer_.cancel();
    reportedHelper_.reset();
    json::object ended;
    ended["type"] = wire::typeEnded;
    const std::string endedText = json::serialize(ended);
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
    historyJson_.clear();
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
