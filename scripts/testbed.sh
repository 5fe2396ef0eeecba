#!/usr/bin/env bash
# A private PulseAudio server for the tests: three microphones a test can feed and the virtual cable.
#
#   testbed.sh start DIR   starts the server with its state in DIR and writes DIR/env (PULSE_SERVER=...)
#   testbed.sh stop DIR    stops it and removes DIR
#   testbed.sh run CMD...  starts a server in a temporary folder, runs CMD with PULSE_SERVER set, stops it
#
# Test Mic N is the remapped monitor of the null sink corvane_feedN: play into that sink
# (paplay --device=corvane_feedN) and the mic hears it. "CABLE Input" is the sink corvane_cable and
# "CABLE Output" the source corvane_cable_output, as the program's own cable is made.
set -euo pipefail

mic_count=3
sinks=(corvane_feed1 corvane_feed2 corvane_feed3 corvane_cable)

write_config() {
    local dir=$1 i
    {
        for i in $(seq 1 $mic_count); do
            echo "load-module module-null-sink sink_name=corvane_feed$i channels=1 rate=48000 format=float32le sink_properties=\"device.description='Test Feed $i'\""
            echo "load-module module-remap-source master=corvane_feed$i.monitor source_name=corvane_mic$i channels=1 source_properties=\"device.description='Test Mic $i'\""
        done
        # The cable with the program's own arguments (virtualCableCommands), plus a fixed format.
        echo "load-module module-null-sink sink_name=corvane_cable channels=1 rate=48000 format=float32le sink_properties=\"device.description='CABLE Input'\""
        echo "load-module module-remap-source master=corvane_cable.monitor source_name=corvane_cable_output channels=1 source_properties=\"device.description='CABLE Output'\""
        # Otherwise the server may pick "CABLE Output" as the default microphone.
        echo "set-default-source corvane_mic1"
        echo "set-default-sink corvane_cable"
        # Last, so a client can connect only once every device exists.
        echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native"
    } >"$dir/server.pa"
}

sink_latency_ok() { # every sink's latency is under 50 ms
    local lat
    lat=$(pactl list sinks 2>/dev/null | awk '/^[ \t]*Latency:/ {print $2}')
    [ "$(wc -w <<<"$lat")" -eq ${#sinks[@]} ] || return 1
    for l in $lat; do [ "$l" -lt 50000 ] || return 1; done
}

start() {
    local dir=$1
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    write_config "$dir"
    # No shared memory: with it, a client that opens and closes streams in quick succession can trip
    # an assertion in PulseAudio 16's memblock import (memblock_replace_import) and abort the server.
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" \
        setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/server.pid"
    export PULSE_SERVER="unix:$dir/native"
    local tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
            echo "testbed: the sound server did not come up; its log:" >&2
            cat "$dir/server.log" >&2 || true
            stop "$dir"
            return 1
        fi
        sleep 0.1
    done
    # A fresh null sink renders in 2 s blocks until a low-latency client connects; keep one reading.
    local s
    for s in "${sinks[@]}"; do
        setsid parec --latency-msec=10 --device="$s.monitor" >/dev/null 2>&1 </dev/null &
        echo $! >>"$dir/readers.pid"
    done
    tries=0
    until sink_latency_ok; do
        tries=$((tries + 1))
        [ $tries -gt 100 ] && { echo "testbed: sink latency stayed high" >&2; break; }
        sleep 0.1
    done
    echo "PULSE_SERVER=$PULSE_SERVER" >"$dir/env"
}

stop() {
    local dir=$1 pid
    [ -d "$dir" ] || return 0
    if [ -f "$dir/readers.pid" ]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/readers.pid"
    fi
    if [ -f "$dir/server.pid" ]; then
        pid=$(cat "$dir/server.pid")
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "testbed: the sound server ended before the tests did; the end of its log:" >&2
            tail -n 40 "$dir/server.log" >&2 || true
        fi
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}

case "${1:-}" in
    start) [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }; start "$2" ;;
    stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; stop "$2" ;;
    run)
        shift
        dir=$(mktemp -d -t corvane-testbed.XXXXXX)
        trap 'stop "$dir"' EXIT
        start "$dir"
        export PULSE_SERVER="unix:$dir/native" CORVANE_TESTBED_DIR="$dir"
        "$@"
        ;;
    *) echo "usage: $0 start DIR | stop DIR | run CMD..." >&2; exit 2 ;;
esac
