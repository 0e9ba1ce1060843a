#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: packages already present are skipped, and `apt-get update`
# runs only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # the linker (CMakeLists.txt: -fuse-ld=mold)
  mold
  # the fuzz build (scripts/fuzz.sh): clang and its runtime with libFuzzer
  clang-19 libclang-rt-19-dev
  # core: networking, JSON, TLS, tests, benchmarks
  libboost1.81-dev libssl-dev openssl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  # screen capture and video encoding
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev
  libxcb-damage0-dev libxcb-xtest0-dev libxcb-xkb-dev libxcb-image0-dev
  # the helper's pointer overlay (shaped windows)
  libxcb-shape0-dev
  libx11-dev libxrandr-dev libx264-dev libyuv-dev
  # sound
  libpulse-dev libspeexdsp-dev
  # Opus, the sound codec a helper page can ask for instead of PCM
  libopus-dev
  # application UI
  qt6-base-dev libgl-dev
  # the panel's accessibility test (the AT-SPI bus and a Python client of it) and its
  # translations (Qt Linguist's lupdate and lrelease, CMake's LinguistTools)
  at-spi2-core python3-pyatspi qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  # reference server: SQLite for one machine, PostgreSQL's client library for several
  # instances; the scale-out test runs a private PostgreSQL cluster behind HAProxy
  libsqlite3-dev libpq-dev postgresql haproxy
  # the metrics test: a real Prometheus scrapes the server (promtool checks the format)
  prometheus
  # test and benchmark tools: X server, sound server, decoder, browser
  xvfb x11-xserver-utils xdotool openbox x11-utils pulseaudio pulseaudio-utils sox
  # a compositing manager, for the pointer overlay's test with transparency
  xcompmgr
  libavcodec-dev libavutil-dev ffmpeg
  # the Wayland screen source (desktop portal over GDBus, frames over PipeWire) and its test
  # rig: headless sway, the portal with its wlroots backend, PipeWire and its session manager
  libglib2.0-dev libpipewire-0.3-dev
  sway xdg-desktop-portal xdg-desktop-portal-wlr pipewire pipewire-bin wireplumber
  dbus-daemon libglib2.0-bin util-linux zlib1g-dev
  # the portal benchmark draws its content through Xwayland inside that sway
  xwayland
  # the pointer overlay's test on that sway: a VNC server of the desktop gives it a pointer
  # (the headless backend has none) for a click at the overlay's place
  wayvnc
  chromium firefox-esr nodejs npm
  # the helper page in WebKitGTK: WebKitWebDriver with the MiniBrowser; its WebCodecs decode
  # H.264 through GStreamer's libav plugin
  webkit2gtk-driver gstreamer1.0-libav
  procps psmisc time
  # the shaped-link rig (tests/support/ShapedLink): network namespaces joined by a VDE hub and
  # wirefilter, which sets each direction's rate, delay, jitter, loss and buffer; nftables
  # forwards the client side's 127.0.0.1 to the server side
  vde2 vde-wirefilter iproute2 nftables
  # Debian packages: building (CPack's dependency scan), checking (systemd-analyze), the package test
  dpkg-dev lintian appstream desktop-file-utils file curl systemd
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    # nodejs may come from another source with the same binaries
    if [[ $p == npm || $p == nodejs ]] && command -v node >/dev/null && command -v npm >/dev/null; then
      continue
    fi
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # On a CI machine (CI=true), which is thrown away rather than recovered after
  # a crash, dpkg does not flush every unpacked file to disk: installing
  # everything on a fresh 2-CPU machine took 76 instead of 101 s.
  apt_options=()
  [[ ${CI:-} != true ]] || apt_options=(-o Dpkg::Options::=--force-unsafe-io)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${apt_options[@]}" "${missing[@]}"
fi

# The browser drivers for the helper-page tests come from npm, pinned by the
# lock file under server/web/tests: playwright-core for Chromium, puppeteer-core
# for Firefox (WebDriver BiDi). Both use the Debian browsers, never a download.
# axe-core checks the page's accessibility in the Chromium test.
if [[ -f server/web/tests/package.json && ( ! -d server/web/tests/node_modules/playwright-core ||
      ! -d server/web/tests/node_modules/puppeteer-core || ! -d server/web/tests/node_modules/axe-core ) ]]; then
  (cd server/web/tests && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
