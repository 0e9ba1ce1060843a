#pragma once
// The control channel's state as reported to the application model.

#include <string_view>

namespace vantorel {

enum class ConnectionState { connecting, connected, reconnecting };

/// "connecting", "connected" or "reconnecting": for logs and event descriptions.
std::string_view connectionStateName(ConnectionState state);

}  // namespace vantorel
