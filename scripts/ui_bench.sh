#!/usr/bin/env bash
# The CPU time of one frame of each view of the main window (building the draw lists and rendering
# them with the OpenGL 3 renderer, without the buffer swap), with 3 mics and with 8, at UI scale 1
# and 1.5. Runs the window host (tests/ui/window_host.cpp) under Xvfb on the audio test bed; Mesa's
# llvmpipe renders, so the render part is the submission on the main thread.
#
#   scripts/ui_bench.sh [BUILD_DIR] [FRAMES]
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
frames=${2:-500}
host="$build/tests/ui/corvane_window_host"

if [ "${CORVANE_UI_BENCH_INNER:-}" != 1 ]; then
    [ -x "$host" ] || { echo "ui_bench: build $host first" >&2; exit 1; }
    display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1280x1800x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    DISPLAY=":$display" CORVANE_UI_BENCH_INNER=1 "$top/scripts/testbed.sh" run "$0" "$build" "$frames"
    exit
fi

# Five more mics for the 8-mic case, each hearing one of the three feeds.
for i in 4 5 6 7 8; do
    pactl load-module module-remap-source master="corvane_feed$(( (i - 1) % 3 + 1 )).monitor" \
        source_name="corvane_mic$i" channels=1 "source_properties=\"device.description='Test Mic $i'\"" >/dev/null
done
# Speech into the feeds, so the meters move while the mixing view is measured.
espeak-ng -w /tmp/corvane_ui_bench.wav "Testing the levels, one two three, testing the levels." 2>/dev/null
players=()
for i in 1 2 3; do
    (while true; do paplay --device="corvane_feed$i" /tmp/corvane_ui_bench.wav; done) >/dev/null 2>&1 &
    players+=($!)
done
trap 'for p in "${players[@]}"; do kill "$p" 2>/dev/null || true; done; rm -f /tmp/corvane_ui_bench.wav' EXIT

for mics in 3 8; do
    picks=(--pick 0 "Test Mic 1")
    for ((row = 1; row < mics; row++)); do picks+=(--click "+ Add mic" --pick "$row" "Test Mic $((row + 1))"); done
    for scale in 1 1.5; do
        run() { "$host" --scale "$scale" --height 1000 "${picks[@]}" "$@" --bench "$frames" | tail -n 1; }
        echo "$mics mics, scale $scale, settings view:    $(run)"
        echo "$mics mics, scale $scale, mixing view:      $(run --click 'Start mixing' --frames 30)"
        echo "$mics mics, scale $scale, with Diagnostics: $(run --click 'Start mixing' --click Diagnostics --frames 30)"
        echo "$mics mics, scale $scale, About window:     $(run --click About)"
    done
done
