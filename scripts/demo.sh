#!/usr/bin/env bash
# The program's main job on a headless machine: three talkers in a simulated room
# (scripts/demo_room.py) on three microphones of a private sound server (scripts/testbed.sh),
# mixed by the real corvane under Xvfb into the virtual cable, whose other side is recorded.
#
#   scripts/demo.sh [BUILD_DIR]     (make demo; BUILD_DIR is build-demo by default)
#
# The build folder is the demo's own: the demo runs a build without a usage host, and configuring
# the user's build/ so would change it under them. SKIP_SETUP=1 leaves out the set-up (CI runs it
# once for all its stages).
#
# Writes out/demo/: mix.wav, mixing.png, diagnostics.png, shares.png, summary.txt, and logs/ with
# one log per step. A failed step is named with its log. The session is recorded too (Record, into
# the demo's own music folder): its tracks are rendered again with its session.json command line,
# and the summary checks that render against the recorded mix.
#
# After the set-up and the build, the rest runs in a network namespace of its own (own_network.sh):
# nothing can leave the machine, and the program's single-instance socket (an abstract one, which
# lives in the network namespace) can't meet a Corvane already running for the same user.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
isolated=false
if [ "${1:-}" = --isolated ]; then isolated=true; shift; fi
build=${1:-$top/build-demo}
out="$top/out/demo"
logs="$out/logs"
python=/usr/bin/python3  # Debian's, which has python3-numpy
work=
# shellcheck source=x_session.sh
source "$top/scripts/x_session.sh"
trap cleanup EXIT

# [SECTION] Steps

step() { # name command...: runs the command with its output in logs/name.log
    local name=$1 code
    shift
    echo "demo: $name"
    # A subshell with errexit of its own: inside an if, a function's failing commands wouldn't stop it.
    set +e
    (set -e; "$@") >"$logs/$name.log" 2>&1
    code=$?
    set -e
    if [ $code -ne 0 ]; then
        echo "demo: step \"$name\" failed; its log: $logs/$name.log" >&2
        tail -n 15 "$logs/$name.log" | sed 's/^/    /' >&2
        exit 1
    fi
}

# [SECTION] Build: no usage host, so nothing leaves the machine

build_program() {
    # shellcheck disable=SC2086 # CMAKE_FLAGS holds several arguments
    cmake -S "$top" -B "$build" -G Ninja -DCORVANE_USAGE_HOST= ${CMAKE_FLAGS:-}
    cmake --build "$build" -j "$(nproc)" --target corvane corvane-render
    grep -qx 'CORVANE_USAGE_HOST:STRING=' "$build/CMakeCache.txt" ||
        { echo "the build has a usage host; the demo runs only a build without one"; return 1; }
}

# [SECTION] The settings: the room's three mics into the cable

write_settings() {
    local mic1 mic2 mic3 cable
    "$build/app/corvane" --list-devices
    mic1=$(device_id "Room Mic 1") mic2=$(device_id "Room Mic 2") mic3=$(device_id "Room Mic 3")
    cable=$(device_id "CABLE Input")
    [ -n "$mic1" ] && [ -n "$mic2" ] && [ -n "$mic3" ] && [ -n "$cable" ] || { echo "devices missing"; return 1; }
    mkdir -p "$XDG_CONFIG_HOME/corvane"
    printf '{"inputs":[{"id":"%s"},{"id":"%s"},{"id":"%s"}],"output_id":"%s"}\n' \
        "$mic1" "$mic2" "$mic3" "$cable" >"$XDG_CONFIG_HOME/corvane/corvane.json"
    cat "$XDG_CONFIG_HOME/corvane/corvane.json"
}

# [SECTION] The live run

# A stream of the server's plays into the cable, or PipeWire's mix node is linked to it.
mixing_started() { [ "$( { pactl list short sink-inputs; pw-link -l 2>/dev/null | grep -F '|<- corvane:out'; } | wc -l)" -gt 0 ]; }

# The progress bar fills from the left of the Auto-Align row in the accent colour.
auto_align_running() {
    local pixel
    pixel=$(import -window "$window" -crop "1x1+$progress_x+$autoalign_y" -depth 8 -format '%[hex:p{0,0}]' info:)
    [ "$pixel" = "$accent" ]
}

live_run() {
    # Large client buffers: a player or recorder that falls behind on a busy machine would shift the
    # room against its recording.
    parec --device=corvane_cable_output --format=float32le --rate=48000 --channels=1 \
        --latency-msec=200 >"$work/cable.raw" &
    local recorder=$!
    started $recorder
    # Its standard error ends with Diagnostics' lines, with the lost and dropped frames, for the summary.
    "$build/app/corvane" --autostart 2>"$work/corvane.err" &
    corvane=$!
    started $corvane
    wait_for 20 mixing_started || { echo "the mix did not start"; return 1; }
    echo "mixing"
    # Hidden at an automatic start; a second start brings the window. Recording starts before the
    # room talks, so the path has learned nothing yet that its render of the tracks would lack.
    bring_window
    echo "window $window"
    sleep 1
    click "$record_x" "$record_y"
    wait_for 5 eval 'ls -d "$HOME/Music"/Corvane* >/dev/null 2>&1' ||
        { echo "no session folder: did the click at $record_x,$record_y miss Record?"; return 1; }
    echo "recording into $(ls -d "$HOME/Music"/Corvane*)"
    paplay --latency-msec=300 --device=corvane_room --channel-map=aux0,aux1,aux2 "$room/mics.wav" &
    local player=$!
    started $player
    sleep 1
    local saved_before
    saved_before=$(stat -c %.9Y "$XDG_CONFIG_HOME/corvane/corvane.json")
    click "$autoalign_x" "$autoalign_y"
    wait_for 3 auto_align_running ||
        { echo "no Auto-Align progress bar: did the click at $autoalign_x,$autoalign_y miss its button?"; return 1; }
    echo "Auto-Align running"
    # Six seconds of speech, then the analysis; a run that aligned the mics saves the settings.
    wait_for 30 eval '! auto_align_running' || { echo "Auto-Align never finished"; return 1; }
    sleep 1
    if [ "$(stat -c %.9Y "$XDG_CONFIG_HOME/corvane/corvane.json")" != "$saved_before" ]; then
        echo yes >"$work/aligned"
    else
        echo no >"$work/aligned"
    fi
    shoot "$out/mixing.png"
    click "$diagnostics_x" "$diagnostics_y"
    sleep 3
    shoot "$out/diagnostics.png"
    wait "$player"
    sleep 1
    kill -TERM "$recorder"
    # The mix stops with the program, and the recording with it.
    kill -TERM "$corvane"
    wait_for 10 eval '! kill -0 $corvane 2>/dev/null' || { echo "corvane did not end on SIGTERM"; return 1; }
    wait "$corvane" || { echo "corvane ended with an error"; cat "$work/corvane.err"; return 1; }
    cat "$work/corvane.err"
    sox -t raw -e floating-point -b 32 -c 1 -r 48000 "$work/cable.raw" "$out/mix.wav"
    cp "$XDG_CONFIG_HOME/corvane/corvane.json" "$work/saved.json"
    cat "$work/saved.json"
}

# [SECTION] The offline render of the same room, the plot and the summary

render_room() {
    local align
    align=$("$python" -c 'import json,sys; print(",".join(str(i.get("align_ms", 0)) for i in json.load(open(sys.argv[1]))["inputs"]))' "$work/saved.json")
    "$build/tools/corvane-render" "$room/mic1.wav" "$room/mic2.wav" "$room/mic3.wav" --align "$align" \
        -o "$work/render.wav" --report "$work/report.csv" | tee "$work/render.txt"
}

# The recorded session's tracks, rendered again in its folder with its own command line.
render_session() {
    local session renderer
    session=$(ls -d "$HOME/Music"/Corvane*)
    # Whole, since the command runs in the session's folder.
    renderer=$(readlink -f "$build/tools/corvane-render")
    cat "$session/session.json"
    (cd "$session" && "$python" -c 'import json, subprocess, sys
arguments = json.load(open("session.json"))["renderArguments"]
sys.exit(subprocess.call([sys.argv[1]] + arguments[1:]))' "$renderer")
}

summarise() {
    "$python" "$top/scripts/demo_report.py" --room "$room" --report "$work/report.csv" --mix "$out/mix.wav" \
        --settings "$work/saved.json" --plot-data "$work/plot.tsv" --aligned "$(cat "$work/aligned")" \
        --program-log "$work/corvane.err" --session "$(ls -d "$HOME/Music"/Corvane*)" \
        >"$out/summary.txt"
    cat "$out/summary.txt"
}

plot() {
    gnuplot -e "data='$work/plot.tsv'; turns='$room/turns.tsv'; output='$out/shares.png'" "$top/scripts/demo_plot.gp"
}

if ! $isolated; then
    rm -rf "$out"
    mkdir -p "$logs"
    [ -n "${SKIP_SETUP:-}" ] || step setup "$top/scripts/setup.sh"
    step build build_program
    if "$top/scripts/own_network.sh" true 2>/dev/null; then exec "$top/scripts/own_network.sh" "$0" --isolated "$build"; fi
    echo "demo: no network namespace of its own (unshare failed): a Corvane running for you would get the second start"
fi
work=$(mktemp -d -t corvane-demo.XXXXXX)
room="$work/room"
mkdir -p "$work/home"
step room "$python" "$top/scripts/demo_room.py" "$room"
step sound-server "$top/scripts/testbed.sh" start "$work/testbed"
export PULSE_SERVER="unix:$work/testbed/native" PIPEWIRE_RUNTIME_DIR="$work/testbed/runtime" \
    XDG_CONFIG_HOME="$work/config" HOME="$work/home" JACK_NO_START_SERVER=1
unset PIPEWIRE_REMOTE
step room-mics "$top/scripts/room_mics.sh" "$work/testbed"
step display start_display
DISPLAY=":$(cat "$work/display")"
export DISPLAY
step settings write_settings
# Places in the window at UI scale 1 with three mics: the mixing view's Auto-Align button, and the
# Diagnostics header once Auto-Align has finished.
autoalign_x=63 autoalign_y=281 progress_x=28 accent=6246EA diagnostics_x=100 diagnostics_y=328
# Record, right of Stop mixing in the row pinned at the bottom.
record_x=233 record_y=380
window=
corvane=
step live-run live_run
step render render_room
step render-session render_session
step summary summarise
step plot plot
echo "demo: done; see $out"
cat "$out/summary.txt"
