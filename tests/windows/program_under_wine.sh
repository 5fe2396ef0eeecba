#!/usr/bin/env bash
# The Windows program under Wine, on its own Xvfb and against the PulseAudio test bed, driven as a
# user would: the device list, the window, a second start after a minimise, "Start with Windows",
# the tray icon's tooltip, and a start at sign-in (--autostart) that mixes speech into "CABLE
# Output" with the window hidden.
#
#   program_under_wine.sh WINE_SH PROGRAM_EXE PROBE_EXE
#
# Needs CORVANE_TESTBED_DIR (scripts/testbed.sh). The program runs from a folder whose name has a
# space, as "C:\Program Files" would give it. Wine's notification area is its "Wine System Tray"
# window; the tooltip a pointer over the icon brings up is read from Wine's own trace of its tooltip
# control (WINEDEBUG=+tooltips), since the program itself writes no log.
set -uo pipefail

wine_sh=$1 program=$2 probe=$3
: "${CORVANE_TESTBED_DIR:?needs the test bed}"
export PULSE_SERVER="unix:$CORVANE_TESTBED_DIR/native"
work=$(mktemp -d -t corvane-program-wine.XXXXXX)
wine_dir="$work/wine"
app_dir="$work/Corvane app"
exe="$app_dir/corvane-windows-x64.exe"
mkdir -p "$app_dir"
cp "$program" "$exe"
pids=()
failures=0
passes=0

cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    "$wine_sh" stop "$wine_dir" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

check() { # name command...
    local name=$1
    shift
    if "$@"; then
        echo "PASS $name"
        passes=$((passes + 1))
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
}

wait_for() { # seconds command...: polls the command every 0.1 s
    local limit=$(($1 * 10)) tries=0
    shift
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -gt $limit ] && return 1
        sleep 0.1
    done
}

wine_run() { "$wine_sh" exec "$wine_dir" "$@"; }
wine_env() { # the prefix's variables, for the tools that act outside Wine
    export WINEPREFIX="$wine_dir/prefix" DISPLAY=":$(cat "$wine_dir/display")"
}
probe() { wine_run "$probe" "$@"; }
window_is() { [ "$(probe state | tr -d '\r')" = "$1" ]; }
x_window_titled() { (wine_env && xdotool search --onlyvisible --name '^Corvane$' >/dev/null 2>&1); }
no_run_value() { ! probe run-value >/dev/null 2>&1; }

# Starts the program in the background; a fresh wineserver first, so that Wine's desktop process,
# which hosts the notification area, starts from this run and writes its trace into TRACE.
start_program() { # trace-file arg...
    local trace=$1
    shift
    (wine_env && wineserver -k) 2>/dev/null
    CORVANE_WINEDEBUG=+tooltips wine_run "$exe" "$@" >/dev/null 2>"$trace" &
    program_pid=$!
    pids+=("$program_pid")
}

# Quits through the window's close message and waits for the exit code.
quit_program() {
    probe close
    local code=0
    wait "$program_pid" || code=$?
    [ "$code" -eq 0 ]
}

# The tooltip Wine shows for the tray icon after the pointer rests on it.
tray_tooltip_shows() { # trace-file text
    local tray
    tray=$(wine_env && xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -n1)
    [ -n "$tray" ] || { echo "no Wine System Tray window"; return 1; }
    (wine_env && xdotool mousemove --window "$tray" 1 1 sleep 0.3 mousemove --window "$tray" 10 10)
    wait_for 5 grep -q "Show tooltip 0, L\"$2\"" "$1"
    local found=$?
    (wine_env && xdotool mousemove 1000 1000)
    return $found
}

# [SECTION] The device list
listing="$work/devices.txt"
wine_run "$exe" --list-devices >"$listing" 2>&1
listing_lists() { # section name
    awk -v section="$1" -v name="$2" '
        /^[A-Za-z]/ {in_section = ($0 ~ "^" section)}
        in_section && /^  [0-9]+: / && substr($0, index($0, ": ") + 2) == name {found = 1}
        END {exit !found}' <(tr -d '\r' <"$listing")
}
device_id() { # name
    tr -d '\r' <"$listing" | awk -v name="$1" '
        found && $1 == "id" {print $2; exit}
        {found = ($0 ~ /^  [0-9]+: / && substr($0, index($0, ": ") + 2) == name)}'
}
no_cable_mic() { ! tr -d '\r' <"$listing" | sed -n '/^Microphones/,/^Outputs/p' | grep -q '^  [0-9]*: CABLE'; }
for mic in "Test Mic 1" "Test Mic 2" "Test Mic 3"; do check "--list-devices lists $mic" listing_lists Microphones "$mic"; done
check "--list-devices lists CABLE Input as the output" listing_lists Outputs "CABLE Input"
check "--list-devices offers no CABLE device as a mic" no_cable_mic

# [SECTION] The window, a second start, the tray and Start with Windows
start_program "$work/trace-window.txt"
check "the window Corvane appears" wait_for 60 window_is shown
check "the X window is titled Corvane" x_window_titled
check "the tray icon's tooltip says stopped" tray_tooltip_shows "$work/trace-window.txt" "Corvane: stopped"
probe minimise
check "minimising hides the window into the tray" wait_for 10 window_is hidden
second_code=0
wine_run "$exe" || second_code=$?
check "a second start exits with 0" test "$second_code" -eq 0
check "a second start brings the window back" wait_for 10 window_is shown
check "nothing has written the Run value yet" no_run_value
check "the close message ends the program with 0" quit_program
check "the settings were saved beside the executable" test -s "$app_dir/corvane.json"

# [SECTION] A start at sign-in
mic_id=$(device_id "Test Mic 1")
cable_id=$(device_id "CABLE Input")
printf '{"inputs": [{"id": "%s"}], "output_id": "%s"}\n' "$mic_id" "$cable_id" >"$app_dir/corvane.json"
espeak-ng -w "$work/speech.wav" "Corvane mixes several microphones into one. This sentence is spoken into the first test microphone." 2>/dev/null
speech() { while :; do paplay --device=corvane_feed1 "$work/speech.wav" 2>/dev/null || sleep 0.2; done; }
speech &
pids+=($!)
start_program "$work/trace-autostart.txt" --autostart
check "with --autostart the window exists but stays hidden" wait_for 60 window_is hidden
check "the tray icon's tooltip says mixing" tray_tooltip_shows "$work/trace-autostart.txt" "Corvane: mixing"
timeout 6 parec --device=corvane_cable_output --format=float32le --rate=48000 --channels=1 --latency-msec=20 \
    --raw "$work/cable.raw" 2>/dev/null
cable_rms=$(sox -t raw -r 48000 -e floating-point -b 32 -c 1 "$work/cable.raw" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
echo "CABLE Output RMS over 6 s: ${cable_rms:-none}"
check "speech reaches CABLE Output" awk -v rms="${cable_rms:-0}" 'BEGIN {exit !(rms > 0.01)}'
check "the window stayed hidden while mixing" window_is hidden
check "the program quits with 0 while hidden" quit_program

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
