#!/usr/bin/env bash
# Runs the CI command as on a fresh Debian 12 machine: nothing installed beyond
# the base system, nothing cached. The machine is a bookworm root made once
# with debootstrap and kept as a tarball, unpacked afresh for every run, with
# /proc, /sys, /dev, /dev/shm and /dev/pts bound in; inside it a clean clone
# of REF and, beside it at ../shared, a read-only copy of the shared notes.
# `CI=true bash .ci/run` runs there as root (it installs the packages first)
# on the CPUs this script may use, so run it under taskset to choose them.
# Prints test.sh's time by phase and the whole run's time; the full log stays
# in ROOT/logs/. This machine's own packages are never touched. Root only.
#
#   taskset -c 8,9 scripts/fresh-machine-run.sh [--root DIR] [--shared DIR] [--keep] [REF]
#
#   REF        a branch or commit of this repository (default: HEAD)
#   --root     where the base tarball, the runs and their logs live (default /work/fresh-root)
#   --shared   the folder copied to ../shared (default: the checkout's ../shared, if any)
#   --keep     keep the unpacked machine after the run (default: removed)
#   VANTOREL_MIRROR  the Debian mirror (default: the one this machine's own apt
#                    sources name for bookworm)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

root=/work/fresh-root
shared=$(cd .. && pwd)/shared
keep=0
ref=HEAD
while (($#)); do
  case $1 in
    --root) root=$2; shift 2 ;;
    --shared) shared=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -*) echo "usage: scripts/fresh-machine-run.sh [--root DIR] [--shared DIR] [--keep] [REF]" >&2; exit 2 ;;
    *) ref=$1; shift ;;
  esac
done
(($(id -u) == 0)) || { echo "fresh-machine-run: needs root (chroot, mounts)" >&2; exit 1; }
# apt_uri SUITE: the first URI this machine's apt sources give for SUITE, from
# the one-line format (sources.list, *.list) or the deb822 one (*.sources).
apt_uri() {
  local suite=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    case $f in
      *.sources)
        awk -v s="$suite" '
          function flush() { if (uri != "" && index(" " suites " ", " " s " ") && types ~ /(^| )deb( |$)/) { print uri; found = 1; exit } }
          /^[[:space:]]*$/ { flush(); uri = suites = types = ""; next }
          /^URIs:/ { uri = $2 } /^Suites:/ { sub(/^Suites:[[:space:]]*/, ""); suites = $0 }
          /^Types:/ { sub(/^Types:[[:space:]]*/, ""); types = $0 }
          END { if (!found) flush() }' "$f" ;;
      *)
        awk -v s="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++; if ($(i + 1) == s) { print $i; exit } }' "$f" ;;
    esac
  done | head -n 1
}
mirror=${VANTOREL_MIRROR:-$(apt_uri bookworm)}
security=$(apt_uri bookworm-security)
[[ -n $mirror ]] || { echo "fresh-machine-run: no bookworm source in /etc/apt: set VANTOREL_MIRROR" >&2; exit 1; }
[[ -n $security ]] || security=${mirror%/debian}/debian-security
commit=$(git rev-parse --verify "$ref^{commit}")
base=$root/bookworm-base.tar
mkdir -p "$root/logs"

# The base machine: debootstrap's standard bookworm system with the sources a
# Debian 12 installation has (security and updates included), made once.
# Services are not started by package installation (policy-rc.d), as in any
# chroot: a daemon started there would outlive the run.
make_base() {
  command -v debootstrap >/dev/null || { echo "fresh-machine-run: install debootstrap first" >&2; exit 1; }
  local dir=$root/base.new
  rm -rf "$dir"
  echo "== fresh-machine-run: debootstrap bookworm into $dir"
  debootstrap --arch=amd64 bookworm "$dir" "$mirror" >"$root/logs/debootstrap.log" 2>&1 ||
    { tail -n 20 "$root/logs/debootstrap.log"; exit 1; }
  cat >"$dir/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  tar -C "$dir" --numeric-owner -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$dir"
}
[[ -f $base ]] || make_base

stamp=$(date -u +%Y%m%dT%H%M%S)
name=$stamp-$(git rev-parse --short "$commit")
machine=$root/runs/$name
log=$root/logs/$name.log
mounted=()

# mounted_below DIR: lists the mount points at or below DIR, deepest last.
mounted_below() {
  awk -v d="$1" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo
}
cleanup() {
  local status=$?
  set +e
  # Processes still running inside the machine (servers a failed test left):
  # every one of them descends from this run; each is ended by its id.
  local p pids=()
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$machine"* ]] && pids+=("${p#/proc/}")
  done
  if ((${#pids[@]})); then
    echo "fresh-machine-run: ending ${#pids[@]} processes left in the machine: ${pids[*]}" >&2
    kill -TERM "${pids[@]}" 2>/dev/null
    sleep 2
    kill -KILL "${pids[@]}" 2>/dev/null
  fi
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  # What the run mounted itself (a test's network namespaces under /run/netns, say),
  # deepest first, then the machine's own root.
  local m
  while read -r m; do
    [[ -n $m ]] && umount -l "$m" 2>/dev/null
  done < <(mounted_below "$machine" | tac)
  local left
  left=$(mounted_below "$machine")
  if [[ -n $left ]]; then
    echo "fresh-machine-run: still mounted, $machine kept: $left" >&2
  elif ((keep == 0)); then
    rm -rf "$machine"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# bind SOURCE TARGET [ro]: binds SOURCE at TARGET inside the machine, privately.
bind() {
  mount --bind "$1" "$2"
  mounted+=("$2")
  mount --make-private "$2"
  [[ ${3:-} != ro ]] || mount -o remount,bind,ro "$2"
}

mkdir -p "$machine"
# The machine's root is a mount point of its own, as on a real machine: tests that
# make a mount namespace (mount --make-rslave /) or network namespaces need that.
bind "$machine" "$machine"
tar -C "$machine" --numeric-owner -xf "$base"
cp /etc/resolv.conf "$machine/etc/resolv.conf"
# The network as this machine sees it: when its connections to registries pass
# through a CA of its own (NODE_EXTRA_CA_CERTS), npm in the machine gets it too.
extra_ca=()
if [[ -n ${NODE_EXTRA_CA_CERTS:-} && -f $NODE_EXTRA_CA_CERTS ]]; then
  cp "$NODE_EXTRA_CA_CERTS" "$machine/etc/extra-ca.crt"
  extra_ca=(NODE_EXTRA_CA_CERTS=/etc/extra-ca.crt)
fi
mkdir -p "$machine/src"
git clone --quiet --no-local --no-checkout "$repo" "$machine/src/vantorel"
if git show-ref --verify --quiet "refs/heads/$ref"; then
  git -C "$machine/src/vantorel" checkout --quiet -B "$ref" "$commit"
else
  git -C "$machine/src/vantorel" checkout --quiet --detach "$commit"
fi
if [[ -d $shared ]]; then
  mkdir -p "$machine/src/shared"
  cp -a "$shared/." "$machine/src/shared/"
  bind "$machine/src/shared" "$machine/src/shared" ro
fi
bind /proc "$machine/proc"
bind /sys "$machine/sys"
bind /dev "$machine/dev"
bind /dev/pts "$machine/dev/pts"
bind /dev/shm "$machine/dev/shm"

echo "== fresh-machine-run: $ref ($commit) in $machine on CPUs $(taskset -pc $$ | awk '{print $NF}'), log $log"
start=$SECONDS
status=0
chroot "$machine" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI=true "${extra_ca[@]}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /src/vantorel && exec bash .ci/run' >"$log" 2>&1 || status=$?
echo "== fresh-machine-run: .ci/run exited with $status after $((SECONDS - start)) s"
sed -n '/^== test.sh: time by phase/,$p' "$log" | grep -v '^== tests\|^== fuzz\|^== packages'
grep -E '^(100% tests passed|[0-9]+% tests passed)|tests failed out of' "$log" || true
exit "$status"
