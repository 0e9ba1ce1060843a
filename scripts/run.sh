#!/usr/bin/env bash
# The main job: a whole session on this machine. Installs what is missing,
# builds the release flavour, starts the reference session server on loopback
# in development mode, issues a device token for a development account and
# stores it for the host, and starts the host: on a display of your own (DISPLAY
# set, no arguments) the desktop app (vantorel), whose panel shows the invite
# link; otherwise the terminal host (vantorel-host), which prints it. Open the
# link in a browser on this machine.
#
# Without a display (DISPLAY unset) it first starts a private Xvfb showing
# changing demo content (a clock, moving shapes, text) and a private PulseAudio
# playing a quiet tone, and shares both. With DISPLAY set it shares that
# display with the desktop app; arguments choose the terminal host and are
# passed to it (for example --system-sound, --microphone, --display NAME; see
# `vantorel-host --help`). VANTOREL_HOST=terminal picks the terminal host too.
#
# Ctrl-C ends the session (the host waits for the server to confirm) and stops
# everything this script started; a second Ctrl-C stops at once.
#   VANTOREL_PORT   the server's port (default 8080)
set -euo pipefail
cd "$(dirname "$0")/.."

port=${VANTOREL_PORT:-8080}
[[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || { echo "run.sh: VANTOREL_PORT must be a port number" >&2; exit 2; }
server_url="http://127.0.0.1:${port}"

scripts/install-deps.sh
# shellcheck source=scripts/build-flavours.sh
source scripts/build-flavours.sh
cmake -S . -B build/release -G Ninja -DVANTOREL_WERROR=ON "${release_flags[@]}" >/dev/null
cmake --build build/release -j "$(nproc)" --target vantorel-server vantorel-host vantorel vantorel-demo-screen
bin=build/release
started=$SECONDS

# Everything this run makes lives in one private folder, removed at the end:
# the account database, the host's token store, the sound server's sockets, logs.
work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-run.XXXXXX")
chmod 700 "$work"

# Helpers run in sessions of their own (setsid), so that Ctrl-C in this
# terminal reaches only this script, which then asks the host to end.
pids=()
host_pid=
cleanup() {
  local status=$?
  # No errexit here: in an EXIT trap a bare `return` reports the exit status.
  set +e
  trap '' INT TERM HUP
  # A process started just before a signal may not be listed yet: $! is the last one.
  if [[ -n ${!:-} && " ${pids[*]} " != *" $! "* ]]; then pids+=("$!"); fi
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM -- "-${pids[i]}" 2>/dev/null || true
    wait_gone "${pids[i]}"
  done
  rm -rf "$work"
  exit "$status"
}
# wait_gone PID: up to 5 s for the process to go, then SIGKILL its group.
wait_gone() {
  local n
  for ((n = 0; n < 50; n++)); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill -KILL -- "-$1" 2>/dev/null || kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  return 0
}
trap cleanup EXIT
# Until the host runs a signal stops the script; then each one is handed to the host.
on_signal() {
  if [[ -n $host_pid ]]; then kill -INT "$host_pid" 2>/dev/null || true; else exit 130; fi
}
trap on_signal INT TERM HUP

# wait_for WHAT SECONDS COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local what=$1 seconds=$2 n
  shift 2
  for ((n = 0; n < seconds * 10; n++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "run.sh: $what did not start; its log is below" >&2
  return 1
}

# The desktop app on a display of the person's own; the terminal host otherwise.
panel=false
if [[ -n ${DISPLAY:-} && $# -eq 0 && ${VANTOREL_HOST:-panel} != terminal ]]; then panel=true; fi

host_env=(XDG_DATA_HOME="$work/data")
host_args=(--server "$server_url" --no-browser)

if [[ -z ${DISPLAY:-} ]]; then
  echo "run.sh: no DISPLAY: starting a private X display with demo content and a sound server playing a tone"
  # Xvfb picks a free display number and writes it to the descriptor it is given.
  mkfifo -m 600 "$work/display"
  exec {displayfd}<>"$work/display"
  setsid Xvfb -displayfd "$displayfd" -screen 0 1280x720x24 -noreset -nolisten tcp +extension RANDR \
    >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 30 -u "$displayfd" display_number || { cat "$work/xvfb.log" >&2; exit 1; }
  exec {displayfd}<&-
  export DISPLAY=":$display_number"
  setsid "$bin/tools/demo-screen/vantorel-demo-screen" "$DISPLAY" >"$work/demo.log" 2>&1 &
  pids+=($!)

  mkdir -m 700 "$work/rt" "$work/pulse-home"
  pulse_env=(XDG_RUNTIME_DIR="$work/rt" HOME="$work/pulse-home")
  env "${pulse_env[@]}" setsid pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no \
    --log-target="file:$work/pulse.log" \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=demo_sink norewinds=1 rate=48000" \
    --load="module-null-sink sink_name=mic_feed norewinds=1 rate=48000 channels=1" \
    --load="module-remap-source master=mic_feed.monitor source_name=demo_mic" >/dev/null 2>&1 &
  pids+=($!)
  wait_for "PulseAudio" 20 env "${pulse_env[@]}" pactl info || { cat "$work/pulse.log" >&2; exit 1; }
  env "${pulse_env[@]}" pactl set-default-sink demo_sink
  env "${pulse_env[@]}" pactl set-default-source demo_mic
  # A quiet 440 Hz tone on what the computer "plays".
  env "${pulse_env[@]}" setsid bash -c 'sox -q -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth 86400 sine 440 vol 0.08 |
    pacat --device=demo_sink --rate=48000 --channels=2 --format=s16le' >"$work/tone.log" 2>&1 &
  pids+=($!)
  host_env+=(PULSE_SERVER="unix:$work/rt/pulse/native")
  host_args+=(--system-sound)
else
  host_args+=("$@")
fi

# The server keeps its accounts in this run's database. The development
# account's device token goes from the server's issue-token command straight
# into the host's private token store through a pipe (never onto a command line).
db="$work/accounts.sqlite3"
"$bin/server/vantorel-server" issue-token --email host@example.com --db "$db" --create |
  env "${host_env[@]}" "$bin/app/terminal/vantorel-host" --server "$server_url" --store-token-from-stdin

setsid "$bin/server/vantorel-server" serve --listen 127.0.0.1 --port "$port" --development --db "$db" \
  --web-root server/web >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
pids+=("$server_pid")
for ((n = 0; n < 200; n++)); do
  grep -q "server address:" "$work/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "server address:" "$work/server.out" ||
  { echo "run.sh: the session server did not start on port $port:" >&2; cat "$work/server.log" >&2; exit 1; }

echo "run.sh: session server on ${server_url}/ (development mode; log: server.log in $work)"
# The host in a session of its own as well: each Ctrl-C here becomes exactly one
# SIGINT for it (the first ends the session, a second quits at once). A command
# started in the background inherits SIGINT ignored; the host gets it back.
if $panel; then
  echo "run.sh: ready after $((SECONDS - started)) s; starting the desktop app on $DISPLAY. In its panel press"
  echo "        \"Start sharing\", then \"Copy Invite Link\" and open the link in a browser. Quit from the"
  echo "        panel, or Ctrl-C here: either ends the session."
  env --default-signal=INT "${host_env[@]}" setsid "$bin/app/ui/app/vantorel" --server "$server_url" &
else
  echo "run.sh: ready after $((SECONDS - started)) s; starting the host. The line starting with ${server_url}/assist"
  echo "        is the helper's invite link: open it in a browser. Ctrl-C ends the session."
  # A command started in the background reads /dev/null unless told otherwise: the host gets
  # this script's standard input, so that lines typed here reach it as chat.
  if [[ -t 0 ]]; then
    echo "        Type a line here and press Enter to send it to the helper as chat."
  elif [[ ! -e /dev/stdin || /dev/stdin -ef /dev/null ]]; then
    echo "run.sh: standard input is not a terminal (it is closed or /dev/null): nothing typed here reaches the"
    echo "        helper. Run this script in a terminal to chat from it."
  else
    echo "        Standard input is not a terminal: its lines are sent to the helper as chat."
  fi
  env --default-signal=INT "${host_env[@]}" setsid "$bin/app/terminal/vantorel-host" "${host_args[@]}" <&0 &
fi
pids+=($!)
host_pid=$!
# A signal interrupts `wait` (status above 128) while the host runs on.
set +e
while :; do
  wait "$host_pid"
  status=$?
  ((status <= 128)) && break
  kill -0 "$host_pid" 2>/dev/null && continue
  wait "$host_pid" 2>/dev/null
  last=$?
  ((last != 127)) && status=$last
  break
done
set -e
exit "$status"
