#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/, clang-19 with ASan + UBSan, in
# build/fuzz) and runs each of them: first once over its committed corpus
# (tests/fuzz/corpus/<target>/, so every regression input replays even with
# 0 seconds), then for the given seconds (default 20) of fuzzing. Each target
# works on a fresh copy of its corpus in build/fuzz/work/<target>/; the
# committed corpus is never written. At most two targets run at once.
# Exits non-zero when any target fails, naming it and its reproducer.
#
#   scripts/fuzz.sh [seconds]
#   scripts/fuzz.sh --build-only    configures and builds the targets, runs none
#
# VANTOREL_JOBS sets the build's parallel jobs (default: the number of CPUs).
# VANTOREL_FUZZ_TARGETS names the targets to run (default: all).
set -uo pipefail
cd "$(dirname "$0")/.."

build_only=0
if [[ ${1:-} == --build-only ]]; then build_only=1; shift; fi
seconds=${1:-20}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [--build-only | seconds]" >&2; exit 2; }
jobs=${VANTOREL_JOBS:-$(nproc)}
build=build/fuzz
targets=(${VANTOREL_FUZZ_TARGETS:-records connection_control access_unit callback_request device_token_file
  http_api room_messages chat_image form_data})

for tool in clang++-19 clang-19; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

# -O1 as libFuzzer's documentation advises; -g1 keeps file and line in reports.
# NDEBUG is not defined: assertions stay on while fuzzing.
cmake -S . -B "$build" -G Ninja -DVANTOREL_FUZZ=ON -DVANTOREL_WERROR=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" >/dev/null || exit 1
mkdir -p "$build/logs"
if ! cmake --build "$build" -j "$jobs" --target vantorel_fuzz_targets >"$build/logs/build.log" 2>&1; then
  echo "== fuzz build failed:"; tail -n 60 "$build/logs/build.log"; exit 1
fi
((build_only == 0)) || exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The sanitizers refused the llvm-symbolizer link found on PATH; its real path works.
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} ]] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=$(readlink -f "$(command -v llvm-symbolizer)")
fi

# The targets' temporary files (token store, database): libFuzzer ends a
# timed run without the targets' exit handlers, so they are removed here.
scratch=$(mktemp -d "$([[ -d /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/vantorel-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

# run TARGET: replays the corpus, then fuzzes; its output goes to logs/TARGET.log.
run() {
  local target=$1
  local program=$build/tests/fuzz/fuzz_$target
  local work=$build/work/$target artifacts=$build/artifacts/$target/
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  cp tests/fuzz/corpus/"$target"/* "$work"/
  local options=(-artifact_prefix="$artifacts" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1)
  {
    "$program" "${options[@]}" -runs=0 "$work" &&
      if ((seconds > 0)); then "$program" "${options[@]}" -max_total_time="$seconds" "$work"; fi
  } >"$build/logs/$target.log" 2>&1
}

declare -A running=()
failed=()
# finish PID: records the outcome of the target that ran as PID.
finish() {
  local pid=$1 status=$2 target=${running[$1]}
  unset "running[$pid]"
  local execs
  execs=$(grep -h 'stat::number_of_executed_units' "$build/logs/$target.log" | awk '{s += $2} END {print s + 0}')
  if ((status == 0)); then
    printf '  %-20s ok      %9d runs\n' "$target" "$execs"
  else
    failed+=("$target")
    printf '  %-20s FAILED  (log: %s)\n' "$target" "$build/logs/$target.log"
    grep -h -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$build/logs/$target.log" | head -n 5 | sed 's/^/      /'
    local reproducer
    reproducer=$(grep -h -o -E 'Test unit written to [^ ]+' "$build/logs/$target.log" | tail -n 1 | cut -d' ' -f5)
    echo "      reproducer: ${reproducer:-none written}"
    [[ -n $reproducer ]] && echo "      replay: $build/tests/fuzz/fuzz_$target $reproducer"
  fi
}

echo "== fuzz: ${#targets[@]} targets, ${seconds} s each after the corpus replay"
for target in "${targets[@]}"; do
  while ((${#running[@]} >= 2)); do
    wait -n -p done_pid; status=$?
    finish "$done_pid" "$status"
  done
  run "$target" &
  running[$!]=$target
done
while ((${#running[@]} > 0)); do
  wait -n -p done_pid; status=$?
  finish "$done_pid" "$status"
done

if ((${#failed[@]})); then
  echo "== fuzz: failed: ${failed[*]}"
  exit 1
fi
