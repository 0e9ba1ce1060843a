#!/usr/bin/env bash
# Builds the release flavour of the session server and runs it on loopback in
# development mode (any e-mail address signs in, no password), printing its
# URLs. Stop it with Ctrl-C.
#   VANTOREL_PORT   port to listen on (default 8080)
#   VANTOREL_DB     account database (default build/release/dev-accounts.sqlite3)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/build-flavours.sh
cmake -S . -B build/release -G Ninja "${release_flags[@]}" >/dev/null
cmake --build build/release --target vantorel-server -j "$(nproc)"
port=${VANTOREL_PORT:-8080}
db=${VANTOREL_DB:-build/release/dev-accounts.sqlite3}
echo "Starting the session server on http://127.0.0.1:${port}/ (development mode, loopback only)"
echo "  host app server address: http://127.0.0.1:${port}"
echo "  sign-in page:            http://127.0.0.1:${port}/account?challenge=<S256 challenge>&port=<callback port>"
echo "  helper page:             http://127.0.0.1:${port}/assist#room=<room>&token=<helper token>"
exec build/release/server/vantorel-server serve --listen 127.0.0.1 --port "$port" --development \
  --db "$db" --web-root server/web
