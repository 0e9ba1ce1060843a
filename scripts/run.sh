#!/usr/bin/env bash
# The main job. Today the project has its core library and benchmarks, so this
# builds the release flavour and runs the benchmarks; later it starts the
# reference session server and the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*/bench_*; do
  [[ -x $b ]] || continue
  echo "== $b"
  "$b"
done
