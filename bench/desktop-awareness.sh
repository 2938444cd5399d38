#!/usr/bin/env bash
# Times one visible-window-list call and one follow step against the real X11 window list, on a
# private display with openbox and 30 other windows open.
#
#   bench/desktop-awareness.sh build/bench
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 <build dir>" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bench=$(realpath "$1")/purrlo_bench
if [[ ! -x $bench ]]; then
  echo "no $bench: skipping the desktop awareness benchmark"
  exit 0
fi
session=$root/tests/desktop/purrlo_desktop.py
if [[ ! -f $session ]]; then
  echo "no $session: skipping the desktop awareness benchmark"
  exit 0
fi

# Runs inside the session: open the windows, wait until the window manager shows them all, time.
measure='
  set -euo pipefail
  pids=()
  trap "kill \${pids[*]} 2>/dev/null || true" EXIT
  for i in $(seq 0 29); do
    xmessage -geometry "360x240+$((20 + 40 * (i % 10)))+$((40 + 60 * (i / 10)))" "window $i" \
      >/dev/null 2>&1 &
    pids+=($!)
  done
  for _ in $(seq 100); do
    (($(xdotool search --onlyvisible --classname "^xmessage$" | wc -l) == 30)) && break
    sleep 0.1
  done
  PURRLO_BENCH_WINDOWS=30 "$0" --benchmark_filter=_X11
'
python3 "$session" session -- bash -c "$measure" "$bench"
