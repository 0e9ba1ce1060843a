// ConnectionActor: chat - at-least-once sending with a bounded pending list, and
// exactly-once reporting of incoming messages per identifier.

#include "core/connection/ConnectionActor.h"

#include "core/net/WebSocket.h"

namespace vantorel {

namespace asio = boost::asio;

namespace {
constexpr std::size_t pendingLimit = 32;
}

asio::awaitable<std::string> ConnectionActor::sendMessage(std::string text, MessageKind kind) {
    auto self = shared_from_this();
    if (finished() || ending() || !lifecycle_) {
        throw CoreError::disconnected();
    }
    if (pending_.size() >= pendingLimit) {
        throw CoreError::pendingLimit();
    }
    PendingMessage message(std::move(text), kind);
    const std::string id = message.id;
    pending_.push_back(message);
    SocketPtr socket = registered(Channel::control);
    if (controlUp() && socket) {
        bool failed = false;
        try {
            co_await send(message, socket);
        } catch (...) {
            failed = true;
        }
        if (failed) {
            // The control loop notices the cancelled socket and reconnects; the message
            // stays pending and goes out again after the next "auth".
            socket->cancel();
        }
    }
    co_return id;
}

void ConnectionActor::acknowledge(const std::string& id) {
    const auto removed = std::erase_if(pending_, [&](const PendingMessage& m) { return m.id == id; });
    if (removed > 0) {
        emit(HostEvent::Ack{id});
    }
}

void ConnectionActor::deliver(const ChatMessage& message) {
    acknowledge(message.id);
    if (seen_.insert(message.id).second) {
        emit(HostEvent::Message{message});
    }
}

}  // namespace vantorel
