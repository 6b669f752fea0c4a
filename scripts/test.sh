#!/usr/bin/env bash
# Installs, builds and runs every test: the core's (CTest) and the page's (node --test).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
status=0
ctest --test-dir "$BUILD_DIR" -j"$(nproc)" --output-on-failure --timeout 300 || status=1
node --test src/renderer/tests/ || status=1
./scripts/e2e.sh || status=1
exit $status
