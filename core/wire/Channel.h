#pragma once
// The host's three WebSocket channels of a session, and their names on the wire.

#include "core/wire/Protocol.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantorel {

enum class Channel : std::size_t { control, video, audio };

inline constexpr std::size_t channelCount = 3;

inline constexpr std::array<Channel, channelCount> allChannels{Channel::control, Channel::video, Channel::audio};

/// The channel's segment in "/ws/<room>/host/<channel>".
constexpr std::string_view channelName(Channel channel) noexcept {
    switch (channel) {
    case Channel::control:
        return wire::controlChannel;
    case Channel::video:
        return wire::videoChannel;
    case Channel::audio:
        return wire::audioChannel;
    }
    return {};
}

/// The channel a path segment names exactly; none for any other text.
constexpr std::optional<Channel> channelFromName(std::string_view name) noexcept {
    for (auto channel : allChannels)
        if (channelName(channel) == name) return channel;
    return std::nullopt;
}

}  // namespace vantorel
