#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: clang-19 (Debian's, with its
# compiler runtime), build folder build/tsan. Builds the test programs whose
# code runs on several threads (async primitives, network client, connection,
# capture with the Wayland portal source, sound, application model, server) and the reconnection soak, runs each, and exits
# non-zero on any data race or failed test. Suppressions live in
# tests/tsan.supp, each with a one-line reason naming the library at fault.
#   scripts/tsan.sh [gtest filter]
set -uo pipefail
cd "$(dirname "$0")/.."
filter=${1:-*}
scripts/install-deps.sh || exit 1
build=build/tsan
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DVANTOREL_WERROR=ON -DVANTOREL_TSAN=ON \
  -DVANTOREL_BENCH=OFF >/dev/null || exit 1
programs=(
  tests/core/core_models_tests
  tests/net/vantorel_net_tests
  tests/connection/vantorel_connection_tests
  tests/capture/capture_tests
  tests/capture/portal_tests
  tests/audio/vantorel_audio_tests
  tests/model/model_tests
  tests/server/server_tests
  tests/soak/vantorel_soak
)
targets=()
for p in "${programs[@]}"; do targets+=("$(basename "$p")"); done
cmake --build "$build" -j "${VANTOREL_JOBS:-$(nproc)}" --target "${targets[@]}" || exit 1

symbolizer=
command -v llvm-symbolizer >/dev/null && symbolizer="external_symbolizer_path=$(readlink -f "$(command -v llvm-symbolizer)")"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp $symbolizer ${TSAN_OPTIONS:-}"
status=0
for p in "${programs[@]}"; do
  echo "== $p"
  if [[ $p == */vantorel_soak ]]; then
    "$build/$p" --faults 200 --minutes 5 | tail -n 12 || status=1
  else
    "$build/$p" --gtest_filter="$filter" --gtest_brief=1 || status=1
  fi
done
exit $status
