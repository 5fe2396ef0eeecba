#!/usr/bin/env bash
# Screenshots of every view of the main window at UI scale 1 and 1.5, drawn by the window host
# (tests/ui/window_host.cpp) under Xvfb on the audio test bed, with speech playing into the three
# test mics. PNGs go to screenshots/ (git-ignored).
#
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
out="$top/screenshots"
host="$build/tests/ui/corvane_window_host"

if [ "${CORVANE_SCREENSHOTS_INNER:-}" != 1 ]; then
    [ -x "$host" ] || { echo "screenshots: build $host first" >&2; exit 1; }
    mkdir -p "$out"
    display=99
    while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1280x1100x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true' EXIT
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    DISPLAY=":$display" CORVANE_SCREENSHOTS_INNER=1 "$top/scripts/testbed.sh" run "$0" "$build"
    exit
fi

work=$(mktemp -d)
players=()
cleanup() {
    for p in "${players[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Three talkers, one on each test mic, taking turns and overlapping.
sentences=("Good morning everyone, thanks for joining the call today."
           "I can hear you fine, let me share the numbers from last week."
           "Before we start, could everyone check that their microphone works.")
voices=(en-us en-gb en-us+f3)
for i in 1 2 3; do
    espeak-ng -v "${voices[$((i - 1))]}" -s 150 -w "$work/talk$i.wav" "${sentences[$((i - 1))]}"
    (while true; do paplay --device="corvane_feed$i" "$work/talk$i.wav"; sleep 0.$i; done) >/dev/null 2>&1 &
    players+=($!)
done

shoot() { # name scale host-arguments...
    local name=$1 scale=$2 size
    shift 2
    size=$("$host" --scale "$scale" "$@" --shot "$work/$name.rgba" | tail -n 1)
    convert -size "$size" -depth 8 "rgba:$work/$name.rgba" -flip "$out/$name@${scale}x.png"
    echo "screenshots: $out/$name@${scale}x.png"
}

three_mics=(--pick 0 "Test Mic 1" --click "+ Add mic" --pick 1 "Test Mic 2" --click "+ Add mic" --pick 2 "Test Mic 3")
for scale in 1 1.5; do
    shoot settings "$scale" "${three_mics[@]}"
    shoot mixing "$scale" "${three_mics[@]}" --click "Start mixing" --frames 90
    shoot diagnostics "$scale" "${three_mics[@]}" --click "Start mixing" --click Diagnostics --frames 90
    shoot about "$scale" --click About
done

# The cable panel: this test bed's cable goes, so the program has none to send to.
pactl list short modules | awk '/corvane_cable/ {print $1}' | sort -rn | xargs -r -n1 pactl unload-module
for scale in 1 1.5; do
    shoot cable "$scale" --pick 0 "Test Mic 1"
done
