// The session server the host programs use unless told otherwise: the reference server that
// scripts/run.sh starts on loopback.
#pragma once

namespace vantorel {

inline constexpr const char* defaultServer = "http://127.0.0.1:8080";

}  // namespace vantorel
