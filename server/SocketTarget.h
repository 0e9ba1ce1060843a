// Where an upgraded WebSocket goes: the room, the role and (for the host) the
// channel, as the HTTP surface read them from the request's path.
#pragma once

#include "core/wire/Channel.h"

#include <string>

namespace vantorel::server {

struct SocketTarget {
    enum class Role { host, helper };
    Role role = Role::host;
    std::string roomId;
    Channel channel = Channel::control;
};

}  // namespace vantorel::server
