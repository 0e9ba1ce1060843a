#pragma once
// The host's three WebSocket channels of a session, and their names on the wire.

#include "core/connection/Protocol.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace vantorel {

enum class Channel : std::size_t { control, video, audio };

inline constexpr std::size_t channelCount = 3;

inline constexpr std::array<Channel, channelCount> allChannels{Channel::control, Channel::video, Channel::audio};

/// The channel's segment in "/ws/<room>/host/<channel>".
constexpr std::string_view channelName(Channel channel) noexcept {
    switch (channel) {
    case Channel::control:
        return protocol::controlChannel;
    case Channel::video:
        return protocol::videoChannel;
    case Channel::audio:
        return protocol::audioChannel;
    }
    return {};
}

}  // namespace vantorel
