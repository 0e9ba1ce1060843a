// systemd's service notification protocol, written by hand (no libsystemd):
// one datagram per state ("READY=1", "STOPPING=1", "WATCHDOG=1", "STATUS=...")
// to the Unix socket NOTIFY_SOCKET names (a path, or "@name" in the abstract
// namespace). Without NOTIFY_SOCKET nothing is sent. Thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vantorel::server {

// Sends `state` (newline-separated assignments); false when there is no
// socket to send to or the send failed.
bool sdNotify(std::string_view state);
// How often systemd expects "WATCHDOG=1": WATCHDOG_USEC, when it is set (and
// WATCHDOG_PID, when set, names this process). Send at half this interval.
std::optional<std::chrono::microseconds> sdWatchdogInterval();

}  // namespace vantorel::server
