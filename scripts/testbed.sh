#!/usr/bin/env bash
# A private sound server for the tests: three microphones a test can feed and the virtual cable.
#
#   testbed.sh start DIR   starts the server with its state in DIR and writes DIR/env (PULSE_SERVER=...,
#                          PIPEWIRE_RUNTIME_DIR=...)
#   testbed.sh stop DIR    stops it and removes DIR
#   testbed.sh kill DIR    kills the server abruptly, as a crash would (stop still cleans up)
#   testbed.sh stall DIR MS  stops the server's processes for MS milliseconds, as a busy or
#                          power-managed machine does, then lets them go on
#   testbed.sh run CMD...  starts a server in a temporary folder, runs CMD with PULSE_SERVER and
#                          PIPEWIRE_RUNTIME_DIR set, stops it
#   testbed.sh mic DIR NAME SINK CHANNEL DESCRIPTION
#                          adds a mic NAME that hears CHANNEL (mono, front-left, aux0...) of SINK
#                          (PULSE_SERVER set); prints its module's index
#
# CORVANE_TESTBED picks the server: pulseaudio (the default) or pipewire, that is pipewire,
# wireplumber and pipewire-pulse on a private session bus, as Debian 12 desktops run them. Either way
# clients reach it through DIR/native, and nothing of the machine's own sound setup is touched.
# Native PipeWire clients find its daemon in DIR/runtime (PIPEWIRE_RUNTIME_DIR); with PulseAudio that
# folder holds no PipeWire socket, so they find none rather than the machine's own.
#
# Test Mic N hears the monitor of the null sink corvane_feedN: play into that sink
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

start_pulseaudio() {
    local dir=$1
    write_config "$dir"
    # No shared memory: with it, a client that opens and closes streams in quick succession can trip
    # an assertion in PulseAudio 16's memblock import (memblock_replace_import) and abort the server.
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" \
        setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
        --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/server.pid"
    wait_for_server "$dir" "unix:$dir/native"
}

wait_for_server() { # DIR ADDRESS: until pactl is served there
    local dir=$1 tries=0
    until PULSE_SERVER=$2 pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! alive "$(cat "$dir/server.pid")"; then
            echo "testbed: the sound server did not come up; its log:" >&2
            cat "$dir/server.log" >&2 || true
            return 1
        fi
        sleep 0.1
    done
}

# [SECTION] PipeWire
write_wireplumber_config() {
    local dir=$1
    mkdir -p "$dir/config/wireplumber/main.lua.d" "$dir/config/wireplumber/bluetooth.lua.d"
    # Only the test bed's own devices: the machine's sound cards, cameras and Bluetooth stay out.
    cat >"$dir/config/wireplumber/main.lua.d/80-testbed.lua" <<'LUA'
alsa_monitor.enable = function() end
v4l2_monitor.enable = function() end
libcamera_monitor.enable = function() end
LUA
    echo 'bluez_monitor.enable = function() end' >"$dir/config/wireplumber/bluetooth.lua.d/80-testbed.lua"
}

# The devices as the program's user would make them: pactl through the pulse service. The cable
# with exactly the arguments the program uses.
make_devices() {
    local dir=$1 i
    for i in $(seq 1 $mic_count); do
        pactl load-module module-null-sink sink_name=corvane_feed$i channels=1 rate=48000 format=float32le \
            "sink_properties=\"device.description='Test Feed $i'\"" >/dev/null
        add_mic "$dir" corvane_mic$i corvane_feed$i mono "Test Mic $i" >/dev/null || return 1
    done
    pactl load-module module-null-sink sink_name=corvane_cable rate=48000 channels=1 format=float32le \
        "sink_properties=\"device.description='CABLE Input'\"" >/dev/null
    pactl load-module module-remap-source master=corvane_cable.monitor source_name=corvane_cable_output channels=1 \
        "source_properties=\"device.description='CABLE Output'\"" >/dev/null
}

# WirePlumber comes up after the pulse service answers: it provides the default devices' store and
# links the remapped "CABLE Output" to its sink. Until both happen a stream may not connect.
pipewire_ready() {
    pactl set-default-source corvane_mic1 2>/dev/null && pactl set-default-sink corvane_cable 2>/dev/null || return 1
    pw-link --links 2>/dev/null | grep -A1 "^input.corvane_cable_output:" | grep -q '|<-'
}

start_pipewire() {
    local dir=$1 daemon
    write_wireplumber_config "$dir"
    # CORVANE_TESTBED_RATE: a graph that runs at another rate by default, as a user may set it.
    if [ -n "${CORVANE_TESTBED_RATE:-}" ]; then
        mkdir -p "$dir/config/pipewire/pipewire.conf.d"
        printf 'context.properties = { default.clock.rate = %s default.clock.allowed-rates = [ %s ] }\n' \
            "$CORVANE_TESTBED_RATE" "$CORVANE_TESTBED_RATE" >"$dir/config/pipewire/pipewire.conf.d/rate.conf"
    fi
    export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" \
        XDG_STATE_HOME="$dir/home/state" PIPEWIRE_RUNTIME_DIR="$dir/runtime" DISABLE_RTKIT=1
    unset PIPEWIRE_REMOTE PULSE_RUNTIME_PATH
    # WirePlumber wants a session bus; a private one, so nothing reaches the machine's own.
    DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --fork --address="unix:path=$dir/runtime/bus" \
        --print-address=1 --print-pid=3 3>"$dir/bus.pid" </dev/null)
    export DBUS_SESSION_BUS_ADDRESS
    # pipewire-pulse last and as server.pid: it is what clients talk to. The others connect to
    # pipewire and give up ("Failed to connect to PipeWire") if its socket isn't there yet.
    local tries=0
    for daemon in pipewire wireplumber pipewire-pulse; do
        setsid "$daemon" </dev/null >>"$dir/server.log" 2>&1 &
        echo $! >>"$dir/daemons.pid"
        until [ "$daemon" != pipewire ] || [ -S "$dir/runtime/pipewire-0" ]; do
            tries=$((tries + 1))
            [ $tries -le 100 ] || { echo "testbed: pipewire did not come up; the log:" >&2; cat "$dir/server.log" >&2; return 1; }
            sleep 0.05
        done
    done
    echo $! >"$dir/server.pid"
    wait_for_server "$dir" "unix:$dir/runtime/pulse/native" || return 1
    export PULSE_SERVER="unix:$dir/runtime/pulse/native"
    make_devices "$dir" || return 1
    tries=0
    until pipewire_ready; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { echo "testbed: WirePlumber did not link the devices; the log:" >&2; cat "$dir/server.log" >&2; return 1; }
        sleep 0.1
    done
    # Last, so a client can connect only once every device exists.
    ln -s "$dir/runtime/pulse/native" "$dir/native"
}

# [SECTION] Either server
# A mic NAME that hears CHANNEL of SINK's monitor: a remapped source on PulseAudio; on PipeWire a
# virtual source linked to that channel inside the graph. PipeWire's remapped source is a loopback
# with a buffer of its own, which drops or adds audio in a stall of the server, so a mic would move
# against its feed, and each mic differently, where no client can see it.
add_mic() { # DIR NAME SINK CHANNEL DESCRIPTION; prints the module's index
    local dir=$1 name=$2 sink=$3 channel=$4 description=$5 index port tries=0
    if [ "$(cat "$dir/kind" 2>/dev/null)" != pipewire ]; then
        pactl load-module module-remap-source master="$sink.monitor" source_name="$name" channels=1 \
            master_channel_map="$channel" channel_map=mono remix=no "source_properties=\"device.description='$description'\""
        return
    fi
    index=$(pactl load-module module-null-sink sink_name="$name" media.class=Audio/Source/Virtual channels=1 \
        rate=48000 format=float32le "sink_properties=\"device.description='$description'\"") || return 1
    case $channel in
        front-left) port=FL ;; front-right) port=FR ;; front-center) port=FC ;; *) port=${channel^^} ;;
    esac
    # The new node's ports appear a moment after pactl returns.
    until PIPEWIRE_RUNTIME_DIR="$dir/runtime" pw-link "$sink:monitor_$port" "$name:input_MONO" 2>/dev/null; do
        tries=$((tries + 1))
        if [ $tries -gt 50 ]; then
            pactl unload-module "$index"
            echo "testbed: $name couldn't be linked to $sink" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "$index"
}

# Desktops run the sound server in real time. At ordinary priority on a busy machine it comes late,
# its clients' buffers swing by tens of milliseconds and their drift control chases that. Where
# this user may, the test bed's server and readers run in real time too, one step above the
# program's own audio threads.
realtime() {
    local pid
    for pid in "$@"; do chrt -a -f -p 5 "$pid" >/dev/null 2>&1 || true; done
}

start() {
    local dir=$1 kind=${CORVANE_TESTBED:-pulseaudio}
    stop "$dir" 2>/dev/null  # one left over from an interrupted run
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    echo "$kind" >"$dir/kind"
    case $kind in
        pulseaudio) start_pulseaudio "$dir" || { stop "$dir"; return 1; } ;;
        pipewire) (start_pipewire "$dir") || { stop "$dir"; return 1; } ;;
        *) echo "testbed: CORVANE_TESTBED is pulseaudio or pipewire, not $kind" >&2; return 2 ;;
    esac
    export PULSE_SERVER="unix:$dir/native"
    # A fresh null sink renders in 2 s blocks until a low-latency client connects; keep one reading.
    local s
    for s in "${sinks[@]}"; do
        setsid parec --latency-msec=10 --device="$s.monitor" >/dev/null 2>&1 </dev/null &
        echo $! >>"$dir/readers.pid"
    done
    realtime $(cat "$dir/server.pid" "$dir/daemons.pid" "$dir/readers.pid" 2>/dev/null)
    tries=0
    until sink_latency_ok; do
        tries=$((tries + 1))
        [ $tries -gt 100 ] && { echo "testbed: sink latency stayed high" >&2; break; }
        sleep 0.1
    done
    {
        echo "PULSE_SERVER=$PULSE_SERVER"
        echo "PIPEWIRE_RUNTIME_DIR=$dir/runtime"
    } >"$dir/env"
}

stop() {
    local dir=$1 pid
    [ -d "$dir" ] || return 0
    if [ -f "$dir/readers.pid" ]; then
        while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$dir/readers.pid"
    fi
    if [ -f "$dir/server.pid" ]; then
        pid=$(cat "$dir/server.pid")
        if ! alive "$pid"; then
            echo "testbed: the sound server ended before the tests did; the end of its log:" >&2
            tail -n 40 "$dir/server.log" >&2 || true
        fi
    fi
    # All at once: each PipeWire daemon takes a second or two to end.
    end_processes $(cat "$dir/server.pid" "$dir/daemons.pid" "$dir/bus.pid" 2>/dev/null)
    rm -rf "$dir"
}

end_processes() {
    local pid
    [ $# -gt 0 ] || return 0
    kill "$@" 2>/dev/null || true
    kill -CONT "$@" 2>/dev/null || true  # one stopped by an interrupted stall would never see the TERM
    for _ in $(seq 1 50); do
        for pid in "$@"; do alive "$pid" && break; done
        alive "$pid" || return 0
        sleep 0.1
    done
    kill -9 "$@" 2>/dev/null || true
}

# A killed daemon stays a zombie until whoever inherited it reaps it; that one is gone already.
alive() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

# Every process of the server, as a loaded machine holds them up: with PipeWire, stopping only the
# pulse service would leave the graph running and its streams running dry on their own.
server_pids() {
    { cat "$1/server.pid" "$1/daemons.pid" 2>/dev/null || true; } | sort -u
}

stall() {
    local dir=$1 ms=$((10#$2)) pids
    pids=$(server_pids "$dir")
    [ -n "$pids" ] || { echo "testbed: no server in $dir" >&2; return 1; }
    # A server left stopped would hang every later test; whatever ends this, it goes on.
    trap "kill -CONT $(echo $pids) 2>/dev/null || true" EXIT INT TERM
    kill -STOP $pids 2>/dev/null || true
    sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
    kill -CONT $pids 2>/dev/null || true
    trap - EXIT INT TERM
}

kill_server() {
    local dir=$1 pid
    for pid in $(cat "$dir/server.pid" "$dir/daemons.pid" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
}

case "${1:-}" in
    start) [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }; start "$2" ;;
    stop) [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }; stop "$2" ;;
    kill) [ $# -eq 2 ] || { echo "usage: $0 kill DIR" >&2; exit 2; }; kill_server "$2" ;;
    stall) [[ $# -eq 3 && $3 =~ ^[0-9]+$ ]] || { echo "usage: $0 stall DIR MS" >&2; exit 2; }; stall "$2" "$3" ;;
    mic) [ $# -eq 6 ] || { echo "usage: $0 mic DIR NAME SINK CHANNEL DESCRIPTION" >&2; exit 2; }; add_mic "$2" "$3" "$4" "$5" "$6" ;;
    run)
        shift
        dir=$(mktemp -d -t corvane-testbed.XXXXXX)
        trap 'stop "$dir"' EXIT
        start "$dir"
        export PULSE_SERVER="unix:$dir/native" CORVANE_TESTBED_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir/runtime"
        unset PIPEWIRE_REMOTE
        "$@"
        ;;
    *) echo "usage: $0 start DIR | stop DIR | kill DIR | stall DIR MS | run CMD... | mic DIR NAME SINK CHANNEL DESCRIPTION" >&2; exit 2 ;;
esac
