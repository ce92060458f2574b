#!/usr/bin/env bash
# Opens the player window on a real X server (Xvfb, started for this run):
# the player module shows its window through the window-manager plugin, a
# close from the desktop application hides it and closes it for good, and the
# host exits 0.
# Usage: xvfb_smoke_test.sh <desktop_host> <project folder>
set -euo pipefail
host="$1"
project="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat >"$work/script.txt" <<'SCRIPT'
wait 500
base_req {"id":"c1","event":"window.close","data":{}}
wait 5000
SCRIPT
set +e
output="$(QT_QPA_PLATFORM=xcb timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" \
  "$host" --project "$project" --arg action=video --arg width=800 --arg height=450 \
  --script "$work/script.txt" 2>&1)"
status=$?
set -e
echo "$output"
[[ $status -eq 0 ]] || { echo "desktop_host exited $status"; exit 1; }
grep -q 'ON_TULO_WINDOW_VIDEO_SHOW' <<<"$output" || { echo "no show broadcast"; exit 1; }
grep -q 'ON_TULO_WINDOW_VIDEO_CLOSE' <<<"$output" || { echo "no close broadcast"; exit 1; }
grep -q 'window closed, exit 0' <<<"$output" || { echo "the window did not close"; exit 1; }
