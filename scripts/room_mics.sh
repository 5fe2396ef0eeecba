#!/usr/bin/env bash
# Three microphones that hear one three-channel stream, so what the demo's room plays reaches them
# sample-aligned: "Room Mic N" hears channel auxN-1 of the sink corvane_room. (Separate feeds start
# tens of milliseconds apart, more than the room's own delays between the mics.)
#
#   room_mics.sh TESTBED_DIR     loads them into the test bed's server (PULSE_SERVER set)
#   paplay --device=corvane_room --channel-map=aux0,aux1,aux2 ROOM/mics.wav
set -euo pipefail
dir=$1
pactl load-module module-null-sink sink_name=corvane_room channels=3 channel_map=aux0,aux1,aux2 rate=48000 \
    format=float32le "sink_properties=\"device.description='Room Feed'\"" >/dev/null
# As for the test bed's own sinks: a low-latency reader keeps the monitor in 10 ms blocks. The test
# bed stops it with its own readers.
setsid parec --latency-msec=10 --device=corvane_room.monitor >/dev/null 2>&1 </dev/null &
echo $! >>"$dir/readers.pid"
chrt -a -f -p 5 $! >/dev/null 2>&1 || true  # in real time where allowed, as the test bed's own
# A fresh null sink renders its first block two seconds long, before the reader asks for less: mics
# that started within it would hear nothing until it ended, as if they were gone. So the mics come
# only once it has.
room_latency() {
    pactl list sinks | awk '/^[ \t]*Name: corvane_room$/ {found = 1} found && /^[ \t]*Latency:/ {print $2; exit}'
}
tries=0
until latency=$(room_latency) && [ -n "$latency" ] && [ "$latency" -lt 50000 ]; do
    tries=$((tries + 1))
    [ $tries -le 50 ] || { echo "room_mics: the room's sink still renders in long blocks (latency ${latency:-unknown} us)" >&2; exit 1; }
    sleep 0.1
done
for i in 1 2 3; do
    "$(dirname "$0")/testbed.sh" mic "$dir" corvane_room_mic$i corvane_room aux$((i - 1)) "Room Mic $i" >/dev/null
done
