#include "server/Room.h"

#include "core/wire/AccessUnit.h"
#include "core/wire/DecodingError.h"
#include "core/wire/Protocol.h"
#include "core/wire/SessionSnapshot.h"
#include "server/ChatRules.h"
#include "server/Log.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstring>

namespace vantorel::server {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

namespace {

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
      subscriptionTimer_(executor),
      pointerRate_(limits.pointerBurst, limits.pointerPerSecond),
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

std::string Room::hostSnapshot() const {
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
        logLine("room " + roomLabel(id_) + ": host connected (platform " + field("platform") + ", version " +
                field("version") + ", imageChat " + field("imageChat") + ", qualityTelemetry " +
                field("qualityTelemetry") + ", pointer " + field("pointer") + ")");
        // A new control channel starts with nothing shared until the host says so.
        state_ = SharingState{};
        hostPointer_ = wire::declaresPointer(auth);
        hostChatRate_ = RateLimit(limits_.chatBurst, limits_.chatPerSecond);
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
    if (helper_) {
        // The newest page wins (a reload or a second tab); the old one is told why.
        auto old = std::move(helper_);
        helper_.reset();
        sendError(old, wire::codeReplaced);
        old->close(wire::closePolicy, std::string(wire::codeReplaced));
    }
    helper_ = peer;
    helper_->usePools(videoPool_, audioPool_);
    helperChatRate_ = RateLimit(limits_.chatBurst, limits_.chatPerSecond);
    subscriptionRate_ = RateLimit(limits_.subscriptionBurst, limits_.subscriptionPerSecond);
    pointerRate_ = RateLimit(limits_.pointerBurst, limits_.pointerPerSecond);
    helperPointer_ = pointer;
    inkStroke_ = 0;
    inkStrokePoints_ = 0;
    resetSubscriptionRequests();
    helperVideo_.reset();
    if (wantsVideo) helperVideo_ = ++videoGenerations_;
    logLine("room " + roomLabel(id_) + ": helper connected");
    peer->sendText(helperSnapshot(true));
    sendHostSnapshot();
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
        logLine("room " + roomLabel(id_) + ": host ended the session");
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
        logLine("room " + roomLabel(id_) + ": capture attempt " +
                (attempt ? printable(json::serialize(*attempt), 20) : std::string("?")) +
                (result ? " result " + printable(json::serialize(*result), 40) : std::string(" began")));
    }
    if (error) {
        logLine("room " + roomLabel(id_) + ": host reports: " + printable(error->get_string(), 900));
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
    if (channel == Channel::video) {
        ++stats_.videoIn;
        const auto keyframe = wire::isKeyframe(payload);
        if (!keyframe) {
            ++stats_.videoMalformed;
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
    const bool announced = wire::isAudioPacket(payload) &&
                           (payload[0] == wire::audioSourceSystem ? state_.systemAudio : state_.microphone);
    if (!announced) {
        ++stats_.audioRefused;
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
        } catch (const DecodingError&) {
        }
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
    sendHostSnapshot();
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
        logLine("room " + roomLabel(id_) + ": host control channel closed");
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
        logLine("room " + roomLabel(id_) + ": helper left");
        sendHostSnapshot();
    }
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
    logLine("room " + roomLabel(id_) + ": ended (" + std::string(why) + "), " + std::to_string(history_.size()) +
            " messages, video in " + std::to_string(stats_.videoIn) + " (malformed " +
            std::to_string(stats_.videoMalformed) + "), audio in " + std::to_string(stats_.audioIn));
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
