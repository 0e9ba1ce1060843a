#include "server/RoomRegistry.h"

#include "server/Log.h"
#include "server/Secrets.h"

namespace vantorel::server {

RoomRegistry::RoomRegistry(boost::asio::any_io_executor executor, const SessionLimits& limits)
    : executor_(std::move(executor)), limits_(limits) {}

std::variant<RoomRegistry::Created, RoomRegistry::Refusal> RoomRegistry::create(std::int64_t accountId) {
    std::size_t owned = 0;
    std::shared_ptr<Room> oldestIdle;
    for (const auto& [id, room] : rooms_) {
        if (room->accountId() != accountId) continue;
        ++owned;
        if (!room->hostConnected() && (!oldestIdle || room->createdAt() < oldestIdle->createdAt())) {
            oldestIdle = room;
        }
    }
    if (owned >= limits_.maxRoomsPerAccount) {
        if (!oldestIdle) return Refusal::accountLimit;
        oldestIdle->end("replaced by a newer session of the account");
    }
    if (rooms_.size() >= limits_.maxRooms) return Refusal::serverLimit;

    std::string id;
    do {
        id = randomToken(16);
    } while (rooms_.contains(id));
    Created created;
    created.hostToken = randomToken(32);
    created.helperToken = randomToken(32);
    created.room =
        std::make_shared<Room>(executor_, limits_, id, sha256(created.hostToken), sha256(created.helperToken),
                               accountId, [this](const std::string& ended) { rooms_.erase(ended); });
    rooms_.emplace(id, created.room);
    created.room->start();
    logLine("room " + roomLabel(id) + ": created (" + std::to_string(rooms_.size()) + " live)");
    return created;
}

std::shared_ptr<Room> RoomRegistry::find(std::string_view id) const {
    auto it = rooms_.find(id);
    return it == rooms_.end() ? nullptr : it->second;
}

void RoomRegistry::shutdown() {
    auto rooms = std::move(rooms_);
    rooms_.clear();
    for (auto& [id, room] : rooms) room->shutdown();
}

}  // namespace vantorel::server
