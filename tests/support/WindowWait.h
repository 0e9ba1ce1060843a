#pragma once

namespace vantorel::test {

/// How long a test waits for the window manager to show or activate a window. Only the bound
/// of a failure: on a machine busy with builds, activation was seen to take over five seconds.
inline constexpr int windowWaitMs = 30'000;

}  // namespace vantorel::test
