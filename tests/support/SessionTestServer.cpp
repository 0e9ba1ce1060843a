/*
 * Plays the server side of a session with scripted answers, over a TestServer that delivers HTTP
 * requests and socket frames. HTTP requests get one stored reply, and socket messages pass through
 * an optional hook before the built-in answers to auth, state and end. The replies, snapshot, hook
 * and switches share one mutex, so a test can change them while handlers run.
 */
#include "tests/support/SessionTestServer.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>

namespace vantorel::test {

namespace json = boost::json;

std::int64_t SessionTestServer::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Both times come from one clock reading, so their difference is exactly lifetimeMs: with now =
// 1000 and a lifetime of 60000, expiresAt is 61000 and serverNow is 1000.
std::string SessionTestServer::credentialsJson(const std::string& roomId, std::int64_t lifetimeMs) {
    const auto now = nowMs();
    json::object credentials{{"roomId", roomId},
                             {"hostToken", "HOST_TOKEN"},
                             {"helperToken", "HELPER_TOKEN"},
                             {"expiresAt", now + lifetimeMs},
                             {"serverNow", now}};
    return json::serialize(credentials);
}

SessionTestServer::SessionTestServer(TestServer::Options options) : server_(options) {
    sessionReply_.status = 201;
    sessionReply_.body = credentialsJson();
    const auto now = nowMs();
    snapshot_ = json::object{
        {"type", "snapshot"}, {"approved", true},         {"hostConnected", true}, {"helperConnected", false},
        {"sharing", false},   {"systemAudio", false},     {"microphone", false},   {"expiresAt", now + 3'600'000},
        {"serverNow", now},   {"messages", json::array()}};
    // The handlers are registered after the reply and snapshot are filled, so a first request
    // finds them ready. The request is not examined: whatever its path, it gets a copy of the
    // current reply.
    server_.onHttp([this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return sessionReply_;
    });
    server_.onMessage([this](ServerSocket& socket, const ReceivedFrame& frame) { onMessage(socket, frame); });
}

void SessionTestServer::setSessionReply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    sessionReply_ = std::move(reply);
}

// Returns a copy, so the caller can read or serialize it without holding the lock.
json::object SessionTestServer::snapshot() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

// The change runs with the mutex held, so it should edit only the object it is given and not call
// methods here that take the lock. Nothing is sent; sendSnapshot() does that.
void SessionTestServer::updateSnapshot(const std::function<void(json::object&)>& change) {
    std::lock_guard lock(mutex_);
    change(snapshot_);
}

// Sends to the last socket listed for the control channel, and does nothing when there is none.
void SessionTestServer::sendSnapshot() {
    auto controls = server_.sockets("control");
    if (!controls.empty()) {
        controls.back()->sendText(json::serialize(snapshot()));
    }
}

void SessionTestServer::setHook(Hook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void SessionTestServer::setAnswerAuth(bool answer) {
    std::lock_guard lock(mutex_);
    answerAuth_ = answer;
}

void SessionTestServer::setConfirmState(bool confirm) {
    std::lock_guard lock(mutex_);
    confirmState_ = confirm;
}

void SessionTestServer::setAnswerEnd(bool answer) {
    std::lock_guard lock(mutex_);
    answerEnd_ = answer;
}

// Text that does not parse, or parses to something other than an object, is left out, so the
// result can be shorter than the list of received texts.
std::vector<json::object> SessionTestServer::messages(const ServerSocket& socket) {
    std::vector<json::object> result;
    for (const auto& text : socket.texts()) {
        boost::system::error_code ec;
        auto value = json::parse(text, ec);
        if (!ec && value.is_object()) {
            result.push_back(value.get_object());
        }
    }
    return result;
}

std::vector<json::object> SessionTestServer::messages(const ServerSocket& socket, std::string_view type) {
    std::vector<json::object> result;
    for (auto& message : messages(socket)) {
        const auto* t = message.if_contains("type");
        // A message whose type is missing or not a string is skipped.
        if (t && t->is_string() && t->get_string() == type) {
            result.push_back(std::move(message));
        }
    }
    return result;
}

// Binary frames and text that is not a JSON object are ignored without an answer, and the hook
// does not see them.
void SessionTestServer::onMessage(ServerSocket& socket, const ReceivedFrame& frame) {
    if (frame.binary) {
        return;
    }
    boost::system::error_code ec;
    auto value = json::parse(frame.data, ec);
    if (ec || !value.is_object()) {
        return;
    }
    const json::object& message = value.get_object();
    Hook hook;
    bool answerAuth, confirmState, answerEnd;
    {
        // The hook and switches are copied so that the hook runs without the lock and may itself
        // call setters or snapshot(). One message is handled with one consistent set of switches.
        std::lock_guard lock(mutex_);
        hook = hook_;
        answerAuth = answerAuth_;
        confirmState = confirmState_;
        answerEnd = answerEnd_;
    }
    // A hook that returns true has dealt with the message, which suppresses the built-in answer.
    if (hook && hook(socket, message)) {
        return;
    }
    const auto* typeValue = message.if_contains("type");
    // A missing or non-string type becomes an empty string, which matches no branch below.
    const std::string type = typeValue && typeValue->is_string() ? std::string(typeValue->get_string()) : "";
    if (type == "auth" && answerAuth) {
        // A control socket is answered with the full snapshot, a socket of another channel with a
        // bare ready message.
        socket.sendText(socket.channel() == "control" ? json::serialize(snapshot()) : R"({"type":"ready"})");
    } else if (type == "state" && confirmState) {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            // Only flags present in the message are copied: {"type":"state","sharing":true}
            // changes sharing and leaves systemAudio and microphone as they were.
            for (const char* flag : {"sharing", "systemAudio", "microphone"}) {
                if (const auto* v = message.if_contains(flag)) {
                    snapshot_[flag] = *v;
                }
            }
            // Serialized under the same lock as the merge, so no other change can slip in between;
            // the send happens after the lock is released.
            text = json::serialize(snapshot_);
        }
        socket.sendText(text);
    } else if (type == "end" && answerEnd) {
        socket.sendText(R"({"type":"ended"})");
    }
}

}  // namespace vantorel::test
