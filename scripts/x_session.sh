# Shell functions for driving the real corvane under Xvfb: the display, the test mics, the window,
# the pointer and screenshots. Sourced by scripts/demo.sh, scripts/screenshots.sh and scripts/view_cpu.sh;
# they set:
#   build    the build folder (its app/corvane is run)
#   work     a scratch folder; start_display writes the display number to $work/display
#   window   the window id clicks and shots go to (set it from corvane_window)
# and call cleanup when they end (trap cleanup EXIT): it ends what `started` noted, stops the test
# bed in $work/testbed and removes $work.

# Steps may run in subshells, so what they start is noted in a file.
started() { echo "$1" >>"$work/pids"; }

cleanup() {
    local p
    [ -n "$work" ] || return 0
    if [ -f "$work/pids" ]; then
        while read -r p; do kill "$p" 2>/dev/null || true; done <"$work/pids"
    fi
    "$top/scripts/testbed.sh" stop "$work/testbed" >/dev/null 2>&1 || true
    rm -rf "$work"
}

start_display() { # [WIDTHxHEIGHT]
    Xvfb -noreset -nolisten tcp -screen 0 "${1:-1280x1024}x24" -displayfd 6 6>"$work/display" &
    started $!
    local tries=0
    until [ -s "$work/display" ]; do
        tries=$((tries + 1)); [ $tries -gt 100 ] && { echo "Xvfb did not start"; return 1; }
        sleep 0.1
    done
}

device_id() { # name: its id from corvane --list-devices
    "$build/app/corvane" --list-devices | awk -v name="$1" '
        found && $1 == "id" {print $2; exit}
        {found = ($0 ~ /^  [0-9]+: / && substr($0, index($0, ": ") + 2) == name)}'
}

# A private test bed (scripts/testbed.sh) in $work/testbed and a display, both for the program run
# from here, with its settings in $work/config.
start_test_bed_session() { # WIDTHxHEIGHT
    "$top/scripts/testbed.sh" start "$work/testbed" >/dev/null
    # PipeWire's clients find its daemon in the bed's runtime folder (none there on PulseAudio).
    export PULSE_SERVER="unix:$work/testbed/native" PIPEWIRE_RUNTIME_DIR="$work/testbed/runtime" \
        XDG_CONFIG_HOME="$work/config" JACK_NO_START_SERVER=1
    unset PIPEWIRE_REMOTE
    start_display "$1"
    export DISPLAY=":$(cat "$work/display")"
}

# On a test bed: three talkers, one on each test mic, taking turns and overlapping.
talk_on_test_mics() {
    local sentences=("Good morning everyone, thanks for joining the call today."
                     "I can hear you fine, let me share the numbers from last week."
                     "Before we start, could everyone check that their microphone works.")
    local voices=(en-us en-gb en-us+f3) i
    for i in 1 2 3; do
        espeak-ng -v "${voices[$((i - 1))]}" -s 150 -w "$work/talk$i.wav" "${sentences[$((i - 1))]}"
        (while true; do paplay --device="corvane_feed$i" "$work/talk$i.wav"; sleep 0.$i; done) >/dev/null 2>&1 &
        started $!
    done
}

# The three test mics into the cable, as the saved choice ($XDG_CONFIG_HOME).
choose_test_mics() {
    mkdir -p "$XDG_CONFIG_HOME/corvane"
    printf '{"inputs":[{"id":"%s"},{"id":"%s"},{"id":"%s"}],"output_id":"%s"}\n' \
        "$(device_id "Test Mic 1")" "$(device_id "Test Mic 2")" "$(device_id "Test Mic 3")" \
        "$(device_id "CABLE Input")" >"$XDG_CONFIG_HOME/corvane/corvane.json"
}

corvane_window() { xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null | head -n1; }
window_shown() { [ -n "$(corvane_window)" ]; }

wait_for() { # seconds command...: polls the command every 0.1 s
    local limit=$(($1 * 10)) tries=0
    shift
    until "$@"; do
        tries=$((tries + 1)); [ $tries -gt $limit ] && return 1
        sleep 0.1
    done
}

# A second start brings the window of the running copy (hidden after an automatic start).
bring_window() {
    "$build/app/corvane"
    wait_for 10 window_shown || { echo "the second start brought no window"; return 1; }
    window=$(corvane_window)
}

click() { # x y; then the pointer rests on an empty spot (PARK_X, PARK_Y), so no tooltip covers the view
    xdotool mousemove --window "$window" "$1" "$2" click 1 \
        mousemove --window "$window" "${PARK_X:-570}" "${PARK_Y:-650}"
}

shoot() { # file
    import -window "$window" "$1"
}
