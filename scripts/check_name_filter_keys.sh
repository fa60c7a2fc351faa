#!/usr/bin/env bash
# Types a name pattern and Enter into the window's name filter with real key presses (xdotool
# under a private X server), closes the window with its Exit button, and checks that the
# pattern was added to the history the settings keep. Needs xvfb and xdotool.
# Usage: check_name_filter_keys.sh [path/to/vantrel] [screenshot.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/vantrel}
shot=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/rar" # no start-up warning waiting for an answer
chmod +x "$work/bin/rar"
export XDG_CONFIG_HOME="$work/config" PATH="$work/bin:$PATH" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  set -u
  "$1" & pid=$!
  for _ in $(seq 50); do xdotool search --name Vantrel >/dev/null 2>&1 && break; sleep 0.2; done
  sleep 1
  win=$(xdotool search --name Vantrel | head -1)
  # The filter box: beside its "Filter:" caption, top right of the Control tab.
  xdotool mousemove --window "$win" 415 90 click 1
  xdotool key ctrl+a
  xdotool type --delay 40 "*.nes"
  xdotool key Return
  sleep 0.5
  if [ -n "$2" ]; then import -window root "$2"; fi
  xdotool mousemove --window "$win" 534 357 click 1 # Exit
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill "$pid" 2>/dev/null || true' check "$program" "$shot"
ini="$work/config/vantrel/vantrel.ini"
if grep -q '^1=\*\.nes$' "$ini"; then
  echo "name filter: Enter added *.nes to the history"
else
  echo "name filter: Enter did not add *.nes to the history" >&2
  cat "$ini" >&2 || true
  exit 1
fi
