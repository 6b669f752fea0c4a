#!/usr/bin/env bash
# Runs the end-to-end suite against the real program in a real window, on a
# private X display. The harness starts openbox on that display for the
# window tests (maximise, minimise and drag need a window manager).
# The program: $QUORVEL_BINARY, default build/bin/quorvel-doda.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVEL_BINARY=${QUORVEL_BINARY:-$PWD/build/bin/quorvel-doda}
exec xvfb-run -a -s "-screen 0 1600x1000x24" node --test --test-concurrency=1 tests/e2e/
