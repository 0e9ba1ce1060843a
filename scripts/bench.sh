#!/usr/bin/env bash
# Builds the release flavour and runs every benchmark, each printing its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/build-flavours.sh
cmake -S . -B build/release -G Ninja "${release_flags[@]}" >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*/bench_* build/release/bench/*/*_bench; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b"
done
# The glass-to-glass meter drives the real host, server and helper page (headless Chromium), on
# the X11 screen source and on the Wayland one (the test rig's desktop, through the portal).
echo "== bench/glass/glass.mjs"
node bench/glass/glass.mjs --build build/release --sources x11,portal
# The same meter on shaped links (network namespaces, vde2 and wirefilter; needs root, says so
# and skips otherwise): every profile and a step from 8 to 1 Mbit/s and back, text, hard and
# still content at 720p and 1080p, the app beside the app as it was and Chromium's WebRTC
# screen share (108 cases of about a minute; docs/media-bench.md has the figures).
echo "== bench/glass/links.mjs"
node bench/glass/links.mjs --build build/release
# The host's resident memory while sharing 1080p with sound, next to ffmpeg's.
echo "== bench/memory/host_memory.mjs"
node bench/memory/host_memory.mjs --build build/release
# Remote control's input delay from the helper page's event to an X client on the host (headless
# Chromium, the server, model_test_host with XTest, xev), on loopback and on the shaped links.
echo "== bench/control/pageControl.mjs"
node bench/control/pageControl.mjs --build build/release
