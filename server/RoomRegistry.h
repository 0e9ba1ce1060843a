// All live rooms of the server, bounded in total and per account. Creates
// rooms with fresh random secrets (only their digests are kept) and forgets a
// room once it has ended. Thread-safe: the map is behind a lock, which may be
// held while a room's lock is taken, never the reverse (a room reports its end
// after releasing its own). Each room gets a strand of `executor` for its timers.
#pragma once

#include "server/Room.h"
#include "server/ServerConfig.h"

#include <boost/asio/any_io_executor.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::server {

class RoomRegistry {
public:
    struct Created {
        std::shared_ptr<Room> room;
        std::string hostToken;  // clear secrets: handed to the host once
        std::string helperToken;
    };
    enum class Refusal { accountLimit, serverLimit, draining };

    // `instanceId` (may be empty) prefixes every room identifier, as "<instanceId>-...".
    RoomRegistry(boost::asio::any_io_executor executor, const SessionLimits& limits, std::string instanceId = {});

    // When the account has its limit of rooms, its oldest room without a
    // connected host is ended to make space; when every one has a host, or the
    // server is full, the request is refused.
    // `ownerEmail` names the account in the operator's room list.
    std::variant<Created, Refusal> create(std::int64_t accountId, std::string ownerEmail = {});
    std::shared_ptr<Room> find(std::string_view id) const;
    std::size_t size() const;
    // Ends every room (server shutdown; their peers are told the session
    // ended); no room is created afterwards (refused as serverLimit).
    void shutdown();
    // From now on no room is created (refused as draining); the live rooms go on.
    void drain();
    bool draining() const;
    // The live rooms at this moment (for the operator's list and the metrics).
    std::vector<std::shared_ptr<Room>> list() const;

private:
    void forget(const std::string& id);

    boost::asio::any_io_executor executor_;
    SessionLimits limits_;
    std::string idPrefix_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Room>, std::less<>> rooms_;
    bool closed_ = false;
    bool draining_ = false;
};

}  // namespace vantorel::server
