/*
 * Keeps the map of live rooms behind one mutex and decides under that lock whether a new room
 * fits. create() chooses a room to give way, builds the new one and exchanges them in the map.
 * Ending the old room waits until the lock is released, because a room's end calls back into
 * forget(), which takes the same non-recursive mutex. shutdown() follows that pattern too, by
 * first emptying the map into a local one.
 */
#include "server/RoomRegistry.h"

#include "server/Log.h"
#include "server/Secrets.h"

#include <boost/asio/strand.hpp>

namespace vantorel::server {

RoomRegistry::RoomRegistry(boost::asio::any_io_executor executor, const SessionLimits& limits, std::string instanceId)
    : executor_(std::move(executor)), limits_(limits), idPrefix_(instanceId.empty() ? "" : instanceId + "-") {}

std::variant<RoomRegistry::Created, RoomRegistry::Refusal> RoomRegistry::create(std::int64_t accountId,
                                                                                std::string ownerEmail) {
    // This refusal stands when the total limit below leaves no space, since that test has no else
    // branch.
    std::variant<Created, Refusal> result = Refusal::serverLimit;
    std::shared_ptr<Room> replaced;
    std::size_t live = 0;
    {
        std::scoped_lock lock(mutex_);
        if (closed_) return Refusal::serverLimit;
        if (draining_) return Refusal::draining;
        std::size_t owned = 0;
        for (const auto& [id, room] : rooms_) {
            if (room->accountId() != accountId) continue;
            ++owned;
            // Keeps the oldest hostless room as the candidate; whether it must really go is known
            // once the account's rooms are counted.
            if (!room->hostConnected() && (!replaced || room->createdAt() < replaced->createdAt())) replaced = room;
        }
        // With a limit of 2 and one room owned, the candidate is dropped and nothing ends; with
        // two owned, it gives way.
        if (owned < limits_.maxRoomsPerAccount) {
            replaced.reset();
        } else if (!replaced) {
            return Refusal::accountLimit;
        }
        // The departing room counts as gone already: at a limit of 100 with 100 live, 99 < 100
        // admits the new one.
        if (rooms_.size() - (replaced ? 1 : 0) < limits_.maxRooms) {
            std::string id;
            do {
                id = idPrefix_ + randomToken(16);
            } while (rooms_.contains(id));
            Created created;
            created.hostToken = randomToken(32);
            created.helperToken = randomToken(32);
            // The callback holds a bare pointer to this registry, which must therefore outlive any
            // room that can still end.
            created.room = std::make_shared<Room>(boost::asio::make_strand(executor_), limits_, id,
                                                  sha256(created.hostToken), sha256(created.helperToken), accountId,
                                                  [this](const std::string& ended) { forget(ended); });
            created.room->setOwnerEmail(std::move(ownerEmail));
            rooms_.emplace(id, created.room);
            result = std::move(created);
        }
        // The replaced room is forgotten under the same lock that adds the new
        // one, and ended below, once this lock is released.
        if (replaced) rooms_.erase(replaced->id());
        live = rooms_.size();
    }
    if (replaced) replaced->end("replaced by a newer session of the account");
    if (auto* created = std::get_if<Created>(&result)) {
        created->room->start();
        logEvent("room_created", "created (" + std::to_string(live) + " live)", created->room->id());
    }
    return result;
}

std::shared_ptr<Room> RoomRegistry::find(std::string_view id) const {
    std::scoped_lock lock(mutex_);
    auto it = rooms_.find(id);
    return it == rooms_.end() ? nullptr : it->second;
}

std::size_t RoomRegistry::size() const {
    std::scoped_lock lock(mutex_);
    return rooms_.size();
}

void RoomRegistry::forget(const std::string& id) {
    std::scoped_lock lock(mutex_);
    // Erasing an absent id does nothing, which covers rooms that create() or shutdown() took out
    // before ending them.
    rooms_.erase(id);
}

void RoomRegistry::drain() {
    std::scoped_lock lock(mutex_);
    draining_ = true;
}

bool RoomRegistry::draining() const {
    std::scoped_lock lock(mutex_);
    return draining_;
}

std::vector<std::shared_ptr<Room>> RoomRegistry::list() const {
    std::scoped_lock lock(mutex_);
    std::vector<std::shared_ptr<Room>> rooms;
    rooms.reserve(rooms_.size());
    for (const auto& [id, room] : rooms_) rooms.push_back(room);
    return rooms;
}

void RoomRegistry::shutdown() {
    std::map<std::string, std::shared_ptr<Room>, std::less<>> rooms;
    {
        std::scoped_lock lock(mutex_);
        closed_ = true;
        // Closing and emptying under one lock means a create() that was waiting finds closed_ set
        // and adds nothing.
        rooms.swap(rooms_);
    }
    for (auto& [id, room] : rooms) room->shutdown();
}

}  // namespace vantorel::server
