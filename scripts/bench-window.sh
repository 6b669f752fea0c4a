#!/usr/bin/env bash
# Measures the real window on a private X display: command round trip, event
# throughput, start-to-load time and memory (see scripts/bench-window.js).
# The program: $QUORVEL_BINARY, default build/bin/quorvel-doda.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVEL_BINARY=${QUORVEL_BINARY:-$PWD/build/bin/quorvel-doda}
exec xvfb-run -a -s "-screen 0 1600x1000x24" node scripts/bench-window.js "$@"
