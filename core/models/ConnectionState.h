#pragma once
// The control channel's state as reported to the application model.

namespace vantorel {

enum class ConnectionState { connecting, connected, reconnecting };

}  // namespace vantorel
