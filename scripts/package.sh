#!/usr/bin/env bash
# Builds the Debian packages vantorel (desktop app and terminal host) and vantorel-server
# (server, helper page, systemd unit) with CPack from the release build folder that
# scripts/test.sh uses (build/release): configures it the same way, builds only the three
# programs (nothing when they are up to date), and writes the .deb files to build/packages.
# Prints the packages' paths on standard output, one a line.
#   VANTOREL_JOBS   parallel build jobs (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VANTOREL_JOBS:-$(nproc)}
out=build/packages
for tool in cpack dpkg-shlibdeps dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

# shellcheck source=scripts/build-flavours.sh
source scripts/build-flavours.sh
# The same arguments as test.sh, so that neither run makes the other rebuild.
cmake -S . -B build/release -G Ninja -DVANTOREL_WERROR=ON "${release_flags[@]}" >/dev/null
cmake --build build/release -j "$jobs" --target vantorel vantorel-host vantorel-server >&2

rm -rf "$out"
mkdir -p "$out"
# CPack stages each component's install rules, strips the programs and derives the
# dependencies from the shared libraries they use (dpkg-shlibdeps).
if ! cpack -G DEB --config build/release/CPackConfig.cmake -B "$out" >"$out/cpack.log" 2>&1; then
  echo "package.sh: cpack failed:" >&2
  cat "$out/cpack.log" >&2
  exit 1
fi
rm -rf "$out/_CPack_Packages"
shopt -s nullglob
debs=("$out"/*.deb)
((${#debs[@]} == 2)) || { echo "package.sh: expected 2 packages, got ${#debs[@]}:" >&2; cat "$out/cpack.log" >&2; exit 1; }
printf '%s\n' "${debs[@]}"
