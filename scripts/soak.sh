#!/usr/bin/env bash
# The reconnection soak, long: the host's connection through a proxy that keeps
# breaking its sockets, to a real server process, until the proxy has forced
# the given number of reconnections (default 1000) or the minutes run out
# (default 20). Loopback only. Prints the figures; exits non-zero when a
# message was lost or doubled, a frame arrived broken, or descriptors,
# threads or memory of the host or the server did not come back.
#   scripts/soak.sh [faults] [minutes] [seed]
# Set VANTOREL_BUILD to run an existing build folder's soak (for example
# build/asan) instead of building the release flavour.
set -euo pipefail
cd "$(dirname "$0")/.."
faults=${1:-1000}
minutes=${2:-20}
seed=${3:-1}
build=${VANTOREL_BUILD:-}
if [[ -z $build ]]; then
  scripts/install-deps.sh
  source scripts/build-flavours.sh
  build=build/release
  cmake -S . -B "$build" -G Ninja "${release_flags[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target vantorel_soak
fi
exec "$build/tests/soak/vantorel_soak" --faults "$faults" --minutes "$minutes" --seed "$seed"
