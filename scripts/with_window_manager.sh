#!/usr/bin/env bash
# Runs a command on a private X server with the openbox window manager running, the Qt programs
# it starts on that server. Needs the packages xvfb, xauth and openbox.
# Usage: with_window_manager.sh COMMAND [ARGUMENT...]
set -euo pipefail
for tool in xvfb-run openbox; do
  command -v "$tool" >/dev/null || { echo "with_window_manager.sh: $tool is not installed" >&2; exit 1; }
done
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  ready=$(mktemp -u)
  openbox --startup "touch $ready" & wm=$!
  for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
  [ -e "$ready" ] || { echo "openbox did not start" >&2; exit 1; }
  rm -f "$ready"
  status=0
  "$@" || status=$?
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  exit "$status"' with_window_manager "$@"
