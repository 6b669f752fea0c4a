#!/usr/bin/env bash
# Measures the terminal emulator in the real window on a private X display:
# keystroke echo latency and output throughput, with the WebGL renderer and
# with the DOM renderer (see scripts/bench-terminal.js).
# The program: $QUORVEL_BINARY, default build/bin/quorvel-doda.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVEL_BINARY=${QUORVEL_BINARY:-$PWD/build/bin/quorvel-doda}
exec xvfb-run -a -s "-screen 0 1600x1000x24" node scripts/bench-terminal.js "$@"
