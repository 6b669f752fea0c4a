#!/usr/bin/env bash
# Runs the end-to-end suite against the real program in a real window, on a
# private X display with openbox managing it (the window tests need a window
# manager for maximise, minimise and drag).
# The program: $QUORVEL_BINARY, default build/bin/quorvel-doda.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVEL_BINARY=${QUORVEL_BINARY:-$PWD/build/bin/quorvel-doda}

if [[ "${1:-}" != --inside ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inside "$@"
fi
shift

wm_home=$(mktemp -d)
HOME=$wm_home XDG_CONFIG_HOME=$wm_home XDG_CACHE_HOME=$wm_home openbox --sm-disable >/dev/null 2>&1 &
wm=$!
cleanup() {
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  rm -rf "$wm_home"
}
trap cleanup EXIT
# The suite waits for openbox to take the display before the window tests.

status=0
node --test --test-concurrency=1 tests/e2e/ || status=$?
exit $status
