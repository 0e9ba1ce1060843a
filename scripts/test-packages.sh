#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh, from the release build) and checks them:
#   - contents: programs stripped, dependencies derived from shared libraries, desktop
#     entry, AppStream metainfo, the unit's sandbox settings, the conffile
#   - lintian: any error fails
#   - as root: installs both with dpkg, checks the unit with systemd-analyze, runs the
#     installed server (not through systemd: a temporary database and a free loopback
#     port) and the installed terminal host against it under a private Xvfb until it
#     prints the invite link, ends the session with SIGINT, then removes and purges both
#     packages and checks that none of their files is left.
# Without root the install part is skipped, saying so. Refuses to run the install part when
# either package is installed already (it would remove it). Prints sizes and timings.
#   VANTOREL_JOBS   parallel build jobs for package.sh (default: the number of cores)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

phases=()
phase_start=$SECONDS
phase() {
  phases+=("$(printf '%-26s %4d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-packages.XXXXXX")
chmod 700 "$work"
pids=()
installed=()
failures=0

cleanup() {
  local status=$?
  set +e
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  if ((${#installed[@]})); then
    echo "test-packages: purging the packages this run installed: ${installed[*]}" >&2
    dpkg --purge "${installed[@]}" >/dev/null 2>&1
  fi
  rm -rf "$work"
  if ((${#phases[@]})); then
    echo "== test-packages.sh: time by phase"
    printf '  %s\n' "${phases[@]}"
    echo "  total                      $SECONDS s"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; failures=$((failures + 1)); }
# check NAME COMMAND...: runs COMMAND, reports NAME as passed or failed.
check() {
  local name=$1
  shift
  if "$@"; then ok "$name"; else bad "$name"; fi
}
die() { echo "test-packages: $*" >&2; exit 1; }

# --- build ----------------------------------------------------------------------------------
scripts/package.sh >"$work/debs" || die "package.sh failed"
mapfile -t debs <"$work/debs"
((${#debs[@]} == 2)) || die "package.sh made ${#debs[@]} packages"
host_deb=
server_deb=
for d in "${debs[@]}"; do
  case $(dpkg-deb -f "$d" Package) in
    vantorel) host_deb=$d ;;
    vantorel-server) server_deb=$d ;;
  esac
done
[[ -n $host_deb && -n $server_deb ]] || die "expected the packages vantorel and vantorel-server: ${debs[*]}"
phase "build packages"

echo "== packages"
for d in "$host_deb" "$server_deb"; do
  printf '  %-40s %6d KiB file, %6d KiB installed\n' "$(basename "$d")" $(($(stat -c %s "$d") / 1024)) \
    "$(dpkg-deb -f "$d" Installed-Size)"
done

# --- contents -------------------------------------------------------------------------------
for d in "$host_deb" "$server_deb"; do
  dpkg-deb -x "$d" "$work/root"
  dpkg-deb -e "$d" "$work/control-$(dpkg-deb -f "$d" Package)"
done
root=$work/root

has_files() {
  local deb=$1 f
  shift
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for f in "$@"; do
    grep -qxF "./${f#/}" <<<"$listing" || { echo "  $(basename "$deb") lacks $f"; return 1; }
  done
}
check "vantorel holds the programs, desktop entry, icon, metainfo, manual pages" \
  has_files "$host_deb" /usr/bin/vantorel /usr/bin/vantorel-host /usr/share/applications/vantorel.desktop \
  /usr/share/icons/hicolor/scalable/apps/vantorel.svg /usr/share/metainfo/org.example.vantorel.Vantorel.metainfo.xml \
  /usr/share/man/man1/vantorel.1.gz /usr/share/man/man1/vantorel-host.1.gz /usr/share/doc/vantorel/copyright
# Every file the server reads from its web root, from its table of served paths.
mapfile -t served < <(sed -n 's|^ *{"/[^"]*", "\([^"]*\)", .*|/usr/share/vantorel-server/web/\1|p' server/StaticFiles.cpp)
((${#served[@]} >= 2)) || die "cannot read the served files from server/StaticFiles.cpp"
check "vantorel-server holds the server, every file it serves, the unit and its settings" \
  has_files "$server_deb" /usr/bin/vantorel-server /lib/systemd/system/vantorel-server.service \
  /etc/default/vantorel-server /usr/share/doc/vantorel-server/copyright \
  "${served[@]}"
check "the helper page's tests and node modules are not packaged" \
  bash -c "! dpkg-deb -c '$server_deb' | grep -q -e node_modules -e /web/tests"

stripped() {
  local f sections
  for f in "$@"; do
    sections=$(readelf -S -W "$f") || return 1
    if grep -q -E '\.(symtab|debug_[a-z]+) ' <<<"$sections"; then
      echo "  $f keeps symbols or debug information"
      return 1
    fi
  done
}
check "programs are stripped" stripped "$root/usr/bin/vantorel" "$root/usr/bin/vantorel-host" "$root/usr/bin/vantorel-server"
check "programs are linked with full RELRO (BIND_NOW)" bash -c "
  for f in '$root'/usr/bin/*; do readelf -d \"\$f\" | grep -q -E 'BIND_NOW|FLAGS.*NOW' || { echo \"  \$f\"; exit 1; }; done"
depends_on() {
  local deb=$1 p depends
  shift
  depends=$(dpkg-deb -f "$deb" Depends)
  for p in "$@"; do
    grep -q -E "(^|, )$p( |,|$)" <<<"$depends" || { echo "  $(basename "$deb") Depends lacks $p: $depends"; return 1; }
  done
}
check "vantorel depends on the libraries it links (Qt, X11, sound, encoder)" \
  depends_on "$host_deb" libqt6widgets6 libqt6gui6 libxcb1 libpulse0 libx264-164 libssl3
check "vantorel-server depends on SQLite, libpq and OpenSSL, not on Qt" \
  bash -c "$(declare -f depends_on); depends_on '$server_deb' libsqlite3-0 libpq5 libssl3 && ! dpkg-deb -f '$server_deb' Depends | grep -q qt"
check "the desktop entry is valid" desktop-file-validate "$root/usr/share/applications/vantorel.desktop"
if command -v appstreamcli >/dev/null; then
  check "the AppStream metainfo is valid" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.vantorel.Vantorel.metainfo.xml"
else
  echo "skip AppStream validation: appstreamcli is not installed"
fi
check "the icon is an SVG image" bash -c "file -b '$root/usr/share/icons/hicolor/scalable/apps/vantorel.svg' | grep -q SVG"
check "/etc/default/vantorel-server is a conffile" grep -qx /etc/default/vantorel-server "$work/control-vantorel-server/conffiles"
check "/etc/xdg/vantorel/vantorel.conf (the default server for every user) is a conffile" \
  grep -qx /etc/xdg/vantorel/vantorel.conf "$work/control-vantorel/conffiles"
unit=$root/lib/systemd/system/vantorel-server.service
unit_has() {
  local line
  for line in "$@"; do grep -qxF "$line" "$unit" || { echo "  the unit lacks $line"; return 1; }; done
}
check "the unit runs sandboxed as a dynamic user with its state in /var/lib/vantorel" \
  unit_has DynamicUser=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes \
  StateDirectory=vantorel StateDirectoryMode=0700 UMask=0077 EnvironmentFile=/etc/default/vantorel-server \
  'ExecStart=/usr/bin/vantorel-server serve --db /var/lib/vantorel/accounts.sqlite3 --web-root /usr/share/vantorel-server/web --admin-socket /run/vantorel-server/admin.sock $VANTOREL_SERVER_OPTIONS'
check "the unit is Type=notify with a watchdog and keeps the admin socket in its runtime folder" \
  unit_has Type=notify NotifyAccess=main WatchdogSec=30s RuntimeDirectory=vantorel-server RuntimeDirectoryMode=0700
check "the TLS folder is root's only" bash -c "[[ \$(stat -c %a '$root/etc/vantorel-server/tls') == 700 ]]"
phase "contents"

# --- lintian --------------------------------------------------------------------------------
lintian_log=$work/lintian.log
lintian --fail-on error --display-info "$host_deb" "$server_deb" >"$lintian_log" 2>&1
lintian_status=$?
grep -v -e '^N:' -e 'running with root privileges' "$lintian_log" | sed 's/^/  lintian: /'
echo "  lintian: $(grep -c '^E:' "$lintian_log") errors, $(grep -c '^W:' "$lintian_log") warnings, $(grep -c '^I:' "$lintian_log") infos"
if ((lintian_status == 0)) && ! grep -q '^E:' "$lintian_log"; then ok "lintian reports no errors"; else bad "lintian reports errors (status $lintian_status)"; fi
phase "lintian"

# verify_unit NAME ARGS...: systemd-analyze verify ARGS must succeed and say nothing (it
# reports settings it cannot parse, and ignores them, with exit status 0).
verify_unit() {
  local name=$1 log=$work/systemd-analyze.log
  shift
  if systemd-analyze verify "$@" >"$log" 2>&1 && ! [[ -s $log ]]; then
    ok "$name"
  else
    bad "$name:"
    sed 's/^/  /' "$log"
  fi
}

# --- install and run ------------------------------------------------------------------------
if (($(id -u) != 0)); then
  echo "skip installing and running the packages: dpkg -i needs root (running as $(id -un))"
  # The unit as packaged, with ExecStart pointing at the unpacked program (systemd-analyze
  # checks that it exists).
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/vantorel-server.service"
  verify_unit "systemd-analyze verify accepts the unit (unpacked copy, no messages)" \
    --man=no "$work/vantorel-server.service"
  phase "verify unit"
  ((failures == 0)) || { echo "test-packages: $failures checks failed"; exit 1; }
  echo "test-packages: all checks passed (install part skipped: not root)"
  exit 0
fi

# Two runs on one machine (test.sh in two checkouts) take turns at installing.
exec {lock}>/run/lock/vantorel-test-packages.lock
flock -w 600 "$lock" || die "another package test held /run/lock/vantorel-test-packages.lock for 10 minutes"
for p in vantorel vantorel-server; do
  if [[ $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) != not-installed && \
        -n $(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null) ]]; then
    die "$p is installed on this machine already; remove it first (this test would remove it)"
  fi
done

export DEBIAN_FRONTEND=noninteractive
installed=(vantorel vantorel-server)
dpkg -i "$host_deb" "$server_deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log"; die "dpkg -i failed"; }
phase "dpkg -i"
if ! dpkg -L vantorel >"$work/files-vantorel" || ! dpkg -L vantorel-server >"$work/files-vantorel-server"; then
  die "dpkg -L failed"
fi
check "both packages are installed" bash -c \
  "[[ \$(dpkg-query -W -f='\${db:Status-Status} ' vantorel vantorel-server) == 'installed installed ' ]]"
check "the installed programs find every shared library" bash -c \
  "! ldd /usr/bin/vantorel /usr/bin/vantorel-host /usr/bin/vantorel-server | grep 'not found'"
# verify also looks up the unit's Documentation= manual page, which needs man-db and a
# system that installs manual pages (minimal container images leave them out).
if man -w vantorel-server >/dev/null 2>&1; then
  verify_unit "systemd-analyze verify accepts the installed unit (no messages)" \
    /lib/systemd/system/vantorel-server.service
else
  echo "  no manual pages on this system (man -w vantorel-server finds none): verifying without them"
  verify_unit "systemd-analyze verify accepts the installed unit (no messages, manual pages not looked up)" \
    --man=no /lib/systemd/system/vantorel-server.service
fi
systemd-analyze security --offline=yes /lib/systemd/system/vantorel-server.service 2>/dev/null |
  tail -n 1 | sed 's/^/  systemd-analyze security: /'

# A private X display for the host (Xvfb picks a free number and writes it to the fd).
mkfifo -m 600 "$work/display"
exec {displayfd}<>"$work/display"
Xvfb -displayfd "$displayfd" -screen 0 1024x768x24 -noreset -nolisten tcp +extension RANDR >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 -u "$displayfd" display_number || { cat "$work/xvfb.log"; die "Xvfb did not start"; }
exec {displayfd}<&-
display=":$display_number"

check "the installed desktop app starts on the X display (Qt platform plugin present)" bash -c \
  "DISPLAY='$display' XDG_RUNTIME_DIR='$work' timeout 20 /usr/bin/vantorel --help 2>'$work/app.err' | grep -q -- --server"

# The installed server as an operator would run it by hand: real sign-in (not development
# mode), its own database, the packaged helper page, a port the system picks.
state=$work/state
mkdir -m 700 "$state"
db=$state/accounts.sqlite3
# The service's umask (UMask=0077 in the unit).
# No --web-root: the installed program finds the packaged page beside itself.
(umask 077 && exec /usr/bin/vantorel-server serve --listen 127.0.0.1 --port 0 --db "$db" \
  >"$work/server.out" 2>"$work/server.log") &
server_pid=$!
pids+=("$server_pid")
url=
for ((n = 0; n < 200; n++)); do
  url=$(sed -n 's|^  server address: \(http://127\.0\.0\.1:[0-9]*\)/$|\1|p' "$work/server.out")
  [[ -n $url ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $url ]] || { cat "$work/server.out" "$work/server.log"; die "the installed server did not start"; }
ok "the installed server listens on $url"
phase "start server"

check "without --web-root the installed server takes the packaged page files" \
  grep -qx '  page files:     /usr/share/vantorel-server/web' "$work/server.out"
check "the server serves the packaged helper page" bash -c \
  "curl -fsS --max-time 10 '$url/assist' | cmp -s - /usr/share/vantorel-server/web/index.html"

# Operator side: a device token for a new password-less account goes through a pipe into
# the host's token store (a private XDG_DATA_HOME).
data=$work/data
mkdir -m 700 "$data"
/usr/bin/vantorel-server issue-token --email host@example.com --db "$db" --create 2>"$work/issue.log" |
  XDG_DATA_HOME=$data /usr/bin/vantorel-host --server "$url" --store-token-from-stdin >"$work/store.log" 2>&1
statuses=("${PIPESTATUS[@]}")
if [[ ${statuses[*]} == "0 0" ]]; then ok "issue-token | vantorel-host --store-token-from-stdin"; else
  bad "issue-token | --store-token-from-stdin exited ${statuses[*]}"; cat "$work/issue.log" "$work/store.log"; fi
check "the stored token is private to its owner" bash -c "
  files=\$(find '$data' -type f); [[ -n \$files ]] || exit 1
  for f in \$files; do [[ \$(stat -c %a \"\$f\") == 600 ]] || { echo \"  \$f: \$(stat -c %a \"\$f\")\"; exit 1; }; done"
check "under the service's umask the database is its owner's only" bash -c "[[ \$(stat -c %a '$db') == 600 ]]"

# The session: the host signs in with the stored token, shares the display and prints the
# invite link; SIGINT ends the session, and the host exits 0 once the server confirms.
# Its standard input stays open (each line would be a chat message).
mkfifo -m 600 "$work/host-stdin"
exec {hoststdin}<>"$work/host-stdin"
session_start=$SECONDS
# A command started in the background inherits SIGINT ignored; the host gets it back.
DISPLAY=$display XDG_DATA_HOME=$data env --default-signal=INT /usr/bin/vantorel-host --server "$url" --no-browser --json \
  <&"$hoststdin" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
pids+=("$host_pid")
invite=
for ((n = 0; n < 300; n++)); do
  invite=$(grep -o '"event":"invite","url":"[^"]*"' "$work/host.out" | sed 's/.*"url":"//; s/"$//')
  [[ -n $invite ]] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ $invite == "$url/assist#"*room=*token=* ]]; then
  ok "the installed host printed the invite link after $((SECONDS - session_start)) s"
else
  bad "no invite link from the installed host (got '${invite}')"
  sed 's/^/  host: /' "$work/host.out" "$work/host.err"
  sed 's/^/  server: /' "$work/server.log" | tail -n 20
fi
kill -INT "$host_pid" 2>/dev/null
host_status=
for ((n = 0; n < 200; n++)); do
  kill -0 "$host_pid" 2>/dev/null || { wait "$host_pid"; host_status=$?; break; }
  sleep 0.1
done
exec {hoststdin}<&-
if [[ $host_status == 0 ]] && grep -q '"event":"exit","code":0' "$work/host.out"; then
  ok "SIGINT ends the session: the host exits 0"
else
  bad "the host after SIGINT: exit status '${host_status:-still running}'"
  sed 's/^/  host: /' "$work/host.out" "$work/host.err"
  kill -KILL "$host_pid" 2>/dev/null
fi
kill -TERM "$server_pid"
wait "$server_pid"
server_status=$?
check "the server stops on SIGTERM with status 0" test "$server_status" -eq 0
phase "session"

# --- remove and purge -----------------------------------------------------------------------
dpkg -r vantorel vantorel-server >"$work/dpkg-remove.log" 2>&1 || { cat "$work/dpkg-remove.log"; bad "dpkg -r"; }
# left_behind LIST CONFFILES...: the paths of LIST that still exist, other than the given
# conffiles, folders other packages own too, and the merged-/usr aliases (/lib -> usr/lib).
left_behind() {
  local list=$1 path
  shift
  local remaining=() dirs=()
  while IFS= read -r path; do
    [[ $path == /. ]] && continue
    [[ -e $path || -L $path ]] || continue
    [[ " $* " == *" $path "* ]] && continue
    [[ -L $path && -d $path ]] && continue
    if [[ -d $path ]]; then dirs+=("$path"); else remaining+=("$path"); fi
  done <"$list"
  if ((${#dirs[@]})); then
    # One query for all folders: "package[, package]: /path" for each one owned.
    local owned
    owned=$(dpkg-query -S "${dirs[@]}" 2>/dev/null | sed 's/^.*: //')
    for path in "${dirs[@]}"; do
      grep -qxF "$path" <<<"$owned" || remaining+=("$path")
    done
  fi
  ((${#remaining[@]} == 0)) || printf '%s\n' "${remaining[@]}"
}
leftover=$(left_behind "$work/files-vantorel" /etc/xdg/vantorel/vantorel.conf
  left_behind "$work/files-vantorel-server" /etc/default/vantorel-server)
if [[ -z $leftover ]]; then ok "dpkg -r leaves none of the packages' files"; else
  bad "dpkg -r left:"; sed 's/^/  /' <<<"$leftover"; fi
check "dpkg -r keeps the server's settings (a conffile) until purge" test -f /etc/default/vantorel-server
dpkg --purge vantorel vantorel-server >"$work/dpkg-purge.log" 2>&1 || { cat "$work/dpkg-purge.log"; bad "dpkg --purge"; }
installed=()
leftover=$(left_behind "$work/files-vantorel"; left_behind "$work/files-vantorel-server")
if [[ -z $leftover ]]; then ok "dpkg --purge leaves nothing, settings included"; else
  bad "dpkg --purge left:"; sed 's/^/  /' <<<"$leftover"; fi
check "dpkg knows neither package any more" bash -c \
  "! dpkg-query -W -f='\${db:Status-Status}\n' vantorel vantorel-server 2>/dev/null | grep -qv not-installed"
phase "remove and purge"

((failures == 0)) || { echo "test-packages: $failures checks failed"; exit 1; }
echo "test-packages: all checks passed"
