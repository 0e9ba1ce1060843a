#!/usr/bin/env bash
# Builds everything in the normal (RelWithDebInfo) and the sanitizer
# (ASan + UBSan) flavour and runs the whole test suite in both, then builds
# the Debian packages from the release flavour and tests them
# (scripts/test-packages.sh: installs, runs and removes them when root).
# Between the two, every libFuzzer target runs briefly in build/fuzz
# (scripts/fuzz.sh: clang-19, ASan + UBSan), its corpus replayed first.
# The fuzz build runs at the lowest priority beside the two flavours' builds
# and the tests. Installs missing Debian packages first. Exits non-zero when
# anything fails. Prints the time of each phase at the end, so every log shows
# where it went.
set -uo pipefail
cd "$(dirname "$0")/.."

phases=()
phase_start=$SECONDS
# phase NAME: records the time since the previous phase ended under NAME.
phase() {
  phases+=("$(printf '%-22s %5d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}
report() {
  echo "== test.sh: time by phase"
  printf '  %s\n' "${phases[@]}"
  echo "  total                  $SECONDS s"
  if command -v ccache >/dev/null; then
    ccache --show-stats 2>/dev/null | grep -E '^(Cacheable calls|  Hits|  Misses|Cache size)' | sed 's/^/  ccache: /'
  fi
}
fuzz_build=
asan_build=
finish() {
  [[ -z $fuzz_build ]] || kill -- -"$fuzz_build" 2>/dev/null
  [[ -z $asan_build ]] || kill -- -"$asan_build" 2>/dev/null
  report
}
trap finish EXIT

scripts/install-deps.sh || exit 1
phase "install"

# Warnings fail the build everywhere, not only in CI: the same flags on every
# run also let ccache serve a session's objects to the CI run on its machine.
werror=ON
jobs=$(nproc)
# shellcheck source=scripts/build-flavours.sh
source scripts/build-flavours.sh

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVANTOREL_WERROR=$werror "$@" >/dev/null
}

configure build/release "${release_flags[@]}" || exit 1
configure build/asan "${sanitizer_flags[@]}" || exit 1
phase "configure"

# The release flavour builds first, at full priority; the sanitizer flavour
# builds beside it at a lower priority, taking what the release build leaves
# (its last long translation units, its links) and then the CPU time the release
# tests leave while they wait, so that its build and the release tests overlap
# instead of following each other. Each writes its own log, shown when it fails.
# Both run in sessions of their own, so that an early exit stops the whole build.
# Where the kernel groups a session's processes for scheduling (autogroup),
# nice acts only within the group: the group's own nice value is set too, or a
# background build would take half of the CPUs from the tests.
mkdir -p build/logs
background() {
  local nice=$1 log=$2; shift 2
  setsid bash -c 'echo "$0" >/proc/self/autogroup 2>/dev/null; exec nice -n "$0" "$@"' "$nice" "$@" >"$log" 2>&1 &
}
cmake --build build/release -j "$jobs" >build/logs/release.log 2>&1 &
release_build=$!
background 10 build/logs/asan.log cmake --build build/asan -j "$jobs"
asan_build=$!
# The fuzz build (clang-19) runs beside them at the lowest priority: it takes
# the CPU time the flavours' builds leave and the test suites leave while they
# wait, instead of a phase of its own (100 s on 2 CPUs). Its targets run after
# the tests.
export VANTOREL_JOBS=$jobs
background 19 build/logs/fuzz-build.log scripts/fuzz.sh --build-only
fuzz_build=$!
wait $release_build || { echo "== release build failed:"; tail -n 60 build/logs/release.log; exit 1; }
grep -h -i -E 'warning:' build/logs/release.log | sort -u | head -n 40
phase "build release"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Twice as many tests as CPUs at once: most of a test's time is waiting (on
# sockets, X and sound servers, timers); three per CPU was faster (figures below)
# but, on 2 CPUs with a build beside the tests, let window-manager and compositor
# tests (openbox framing a window, sway's Xwayland) miss their events. Nothing runs alone: the browser tests,
# which keep about a CPU busy each, take turns through the lock browser_cpu while
# the other tests run beside them, and the longest tests start first (their
# COST, as a fresh build folder has no timings of an earlier run).
# Measured on 2 CPUs (taskset, a machine shared with other work): with the old
# serial browser and panel tests at -j4 the release suite took 153 s and the
# ASan suite 183 s; without them at -j4 112 s and 163 s, at -j6 84-92 s and 126-131 s,
# with 72 and 134 CPU seconds. Both suites at once (-j4 each) took 203 s and
# failed timing checks (the picture's delay in Chromium): one after the other.
# The release tests run while the sanitizer flavour still builds at nice 10: the
# tests take the CPUs when they need them, the build the rest.
# At most 16: each window test brings its own X server and window manager, and a
# sanitizer test process may hold a few hundred MiB.
test_jobs=$((2 * jobs))
((test_jobs <= 16)) || test_jobs=16
status=0
echo "== tests: RelWithDebInfo"
(cd build/release && ctest --output-on-failure -j "$test_jobs") || status=1
phase "tests release"
built=0
wait $asan_build || { echo "== asan+ubsan build failed:"; tail -n 60 build/logs/asan.log; built=1; }
asan_build=
grep -h -i -E 'warning:' build/logs/asan.log | sort -u | head -n 40
phase "build asan (rest)"
((built == 0)) || exit 1
echo "== tests: ASan + UBSan"
(cd build/asan && ctest --output-on-failure -j "$test_jobs") || status=1
phase "tests asan+ubsan"
# Nine targets, two at a time: 63 s measured with the fuzz build warm (more on a busy machine).
fuzz_seconds=10
fuzz_status=0
wait $fuzz_build || fuzz_status=$?
fuzz_build=
if ((fuzz_status == 0)); then
  grep -h -i -E 'warning:' build/fuzz/logs/build.log 2>/dev/null | sort -u | head -n 40
  phase "fuzz build (rest)"
  echo "== fuzz: every target ${fuzz_seconds} s (build/fuzz)"
  VANTOREL_JOBS=$jobs scripts/fuzz.sh "$fuzz_seconds" || status=1
else
  cat build/logs/fuzz-build.log
  phase "fuzz build (rest)"
  status=1
fi
phase "fuzz"
echo "== packages: build from the release flavour, lintian, install, run, remove"
VANTOREL_JOBS=$jobs scripts/test-packages.sh || status=1
phase "packages"
exit $status
