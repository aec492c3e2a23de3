#!/usr/bin/env bash
# Pictures of the settings dialog, one per tab, taken under a virtual X server:
#   scripts/screenshots.sh [build folder]        (default: build-gui)
# writes docs/screenshots/kit-tab.png, template-tab.png, template-tab-resized.png (the
# dialog made larger), template-preview.png (the cursor in a template, drawn beside, fitted to
# the pane's width) and template-preview-1to1.png (the same at one screen pixel a dot). Needs Xvfb and the built targets prandle and dialog_screenshot.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-gui}
tool=$build/bin/dialog_screenshot
out=$root/docs/screenshots

if [ ! -x "$tool" ]; then
    echo "screenshots: $tool not found; build the target dialog_screenshot first" >&2
    exit 1
fi
if ! command -v Xvfb >/dev/null; then
    echo "screenshots: Xvfb is not installed (Debian: apt-get install xvfb)" >&2
    exit 1
fi
mkdir -p "$out"

# Xvfb chooses a free display itself and writes its number once it accepts clients.
displayfile=$(mktemp)
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "$displayfile"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$displayfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "screenshots: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
display=$(tr -d '[:space:]' <"$displayfile")
if [ -z "$display" ]; then
    echo "screenshots: Xvfb gave no display number" >&2
    exit 1
fi

env -u WAYLAND_DISPLAY DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$tool" "$out"
echo "screenshots: wrote $out/kit-tab.png, $out/template-tab.png, $out/template-tab-resized.png, $out/template-preview.png and $out/template-preview-1to1.png"
