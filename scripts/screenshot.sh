#!/usr/bin/env bash
# Takes a screenshot of the program's window on a private X display.
#   scripts/screenshot.sh [out.png]        (default build/screenshot.png)
# The program: $QUORVEL_BINARY, default build/bin/quorvel-doda. It runs with a
# fresh temporary home, so the picture shows a first start.
set -euo pipefail
cd "$(dirname "$0")/.."
export QUORVEL_BINARY=${QUORVEL_BINARY:-$PWD/build/bin/quorvel-doda}

# Runs inside xvfb-run, against its display.
inside() {
  local out=$1 home app status=0
  home=$(mktemp -d)
  mkdir -p -m 700 "$home/home" "$home/data" "$home/state" "$home/runtime"
  HOME=$home/home XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime \
    "$QUORVEL_BINARY" >"$home/output.txt" 2>&1 &
  app=$!
  if timeout 20 xdotool search --sync --onlyvisible --name '^QuorvelDoda$' >/dev/null; then
    # Mapped is not painted: give the page a moment to draw its first frame.
    sleep "${SCREENSHOT_SETTLE:-2}"
    import -window root "$out" || status=1
  else
    echo "the window did not appear within 20 s; program output:" >&2
    cat "$home/output.txt" >&2
    status=1
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$home"
  return $status
}

if [[ "${1:-}" == --inside ]]; then
  inside "$2"
  exit
fi

out=${1:-build/screenshot.png}
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
[[ -x "$QUORVEL_BINARY" ]] || { echo "no program at $QUORVEL_BINARY" >&2; exit 1; }
xvfb-run -a -s "-screen 0 1600x1000x24" "$0" --inside "$out"
echo "$out"
