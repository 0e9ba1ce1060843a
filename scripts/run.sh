#!/usr/bin/env bash
# The main job: the reference session server on loopback in development mode,
# with its URLs printed (the host app joins this command when it lands).
set -euo pipefail
exec "$(dirname "$0")/serve.sh" "$@"
