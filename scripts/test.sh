#!/usr/bin/env bash
# Builds everything in the normal (RelWithDebInfo) and the sanitizer
# (ASan + UBSan) flavour and runs the whole test suite in both.
# Installs missing Debian packages first. Exits non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

werror=OFF
[[ -n ${CI:-} ]] && werror=ON
jobs=$(nproc)

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVANTOREL_WERROR=$werror "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" || return 1
}

start=$SECONDS
# -g1 keeps file and line numbers for stack traces and debuggers at about two
# thirds of the compile time of full debug information.
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" || exit 1
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DVANTOREL_SANITIZE=ON -DVANTOREL_BENCH=OFF || exit 1
echo "test.sh: both flavours built in $((SECONDS - start)) s"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
echo "== tests: RelWithDebInfo"
(cd build/release && ctest --output-on-failure -j "$jobs") || status=1
echo "test.sh: release tests done after $((SECONDS - start)) s"
echo "== tests: ASan + UBSan"
(cd build/asan && ctest --output-on-failure -j "$jobs") || status=1
exit $status
