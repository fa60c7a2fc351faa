#!/usr/bin/env bash
# Starts Vantrel under a private X server and D-Bus session with accessibility on, and checks
# through AT-SPI what a screen reader sees (scripts/check_accessibility.py). Needs the packages
# xvfb, dbus, at-spi2-core and python3-pyatspi. Usage: check_accessibility.sh [path/to/vantrel]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/vantrel}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private settings folder, and an archiver on the PATH so that no start-up warning waits.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/rar"
chmod +x "$work/bin/rar"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" PATH="$work/bin:$PATH"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
xvfb-run -a dbus-run-session -- bash -c '
  "$1" & pid=$!
  status=0
  /usr/bin/python3 "$2" || status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exit "$status"' check "$program" "$root/scripts/check_accessibility.py"
