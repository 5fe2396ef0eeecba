#!/usr/bin/env bash
# The Windows program under Wine, on its own Xvfb and against the PulseAudio test bed, driven as a
# user would: the device list, the window, a second start after a minimise, "Start with Windows",
# the tray icon (its tooltip, a click, its menu's "Quit"), and a start at sign-in (--autostart) that
# mixes speech into "CABLE Output" with the window hidden.
#
#   program_under_wine.sh WINE_SH PROGRAM_EXE PROBE_EXE
#
# Needs CORVANE_TESTBED_DIR (scripts/testbed.sh). The program runs from a folder whose name has a
# space, as "C:\Program Files" would give it. Wine's notification area is its "Wine System Tray"
# window; the tooltip a pointer over the icon brings up is read from Wine's own trace of its tooltip
# control (WINEDEBUG=+tooltips), as is the tooltip the notification area gave the icon when it took
# it, since the program itself writes no log.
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

# shellcheck source=../../scripts/check_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/check_steps.sh"

wine_run() { "$wine_sh" exec "$wine_dir" "$@"; }
wine_env() { # the prefix's variables, for the tools that act outside Wine
    export WINEPREFIX="$wine_dir/prefix" DISPLAY=":$(cat "$wine_dir/display")"
}
probe() { wine_run "$probe" "$@" 2>/dev/null; }
window_is() { [ "$(probe state | tr -d '\r')" = "$1" ]; }
x_window_titled() { (wine_env && xdotool search --onlyvisible --name '^Corvane$' >/dev/null 2>&1); }
no_run_value() { ! probe run-value >/dev/null 2>&1; }
run_value_is() { [ "$(probe run-value 2>/dev/null | tr -d '\r')" = "$1" ]; }
# Where the settings view, at scale 1 with its one empty mic row, draws the "Start with Windows" box.
click_start_at_login() {
    # The toolkit takes a click only where it has seen the pointer first.
    (wine_env && xdotool mousemove --window "$(xdotool search --onlyvisible --name '^Corvane$' | head -n1)" 36 388 \
        sleep 0.3 click 1 sleep 0.3 mousemove 1000 1000)
}

# Starts the program in the background; a fresh wineserver first, so that Wine's desktop process,
# which hosts the notification area, starts from the program and writes its trace into TRACE.
start_program() { # trace-file arg...
    local trace=$1
    shift
    (wine_env && wineserver -k) 2>/dev/null
    # Straight to wine rather than through wine.sh, which hands the output on only at the end.
    (wine_env && WINEDEBUG=+tooltips WINEDLLOVERRIDES="mscoree,mshtml=" exec wine "$exe" "$@") >/dev/null 2>"$trace" &
    program_pid=$!
    pids+=("$program_pid")
    # Whichever Wine process comes first starts the desktop process: no probe before the program's
    # tray icon is there.
    wait_for 60 grep -q 'trace:tooltips' "$trace"
}

# Quits through the window's close message and waits for the exit code.
quit_program() {
    probe close
    local code=0
    wait "$program_pid" || code=$?
    [ "$code" -eq 0 ]
}

# The tooltip Wine shows for the tray icon after the pointer rests on it.
tray_window() { # prints Wine's notification area window once it shows
    local tray=
    for _ in $(seq 100); do
        tray=$(wine_env && xdotool search --onlyvisible --name '^Wine System Tray$' 2>/dev/null | head -n1)
        [ -n "$tray" ] && break
        sleep 0.1
    done
    [ -n "$tray" ] || { echo "no Wine System Tray window" >&2; return 1; }
    echo "$tray"
}

click_tray_icon() { # button
    local tray
    tray=$(tray_window) || return 1
    (wine_env && xdotool mousemove --window "$tray" 10 10 sleep 0.3 click "$1")
}

# Right-click, then the menu's last entry by keyboard.
quit_from_tray_menu() {
    click_tray_icon 3 || return 1
    sleep 1
    (wine_env && xdotool key Up sleep 0.2 key Return mousemove 1000 1000)
    local code=0
    wait "$program_pid" || code=$?
    [ "$code" -eq 0 ]
}

tray_tooltip_shows() { # trace-file text
    local tray
    tray=$(tray_window) || return 1
    # The pointer enters the icon anew until the tooltip shows: the icon may still be on its way.
    local found=1
    for _ in 1 2 3 4 5; do
        (wine_env && xdotool mousemove 1000 1000 sleep 0.2 mousemove --window "$tray" 10 10)
        if wait_for 2 grep -q "Show tooltip 0, L\"$2\"" "$1"; then
            found=0
            break
        fi
    done
    (wine_env && xdotool mousemove 1000 1000)
    [ $found -eq 0 ] || echo "tooltips shown: $(grep -o 'Show tooltip 0, L"[^"]*"' "$1" | sort | uniq -c | tr '\n' ' ')"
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
check "the notification area took the icon, tooltip and all" wait_for 10 grep -q "add text L\"Corvane: stopped\"" "$work/trace-window.txt"
check "the tray icon's tooltip says stopped" tray_tooltip_shows "$work/trace-window.txt" "Corvane: stopped"
probe minimise
check "minimising hides the window into the tray" wait_for 10 window_is hidden
second_code=0
wine_run "$exe" 2>/dev/null || second_code=$?
check "a second start exits with 0" test "$second_code" -eq 0
check "a second start brings the window back" wait_for 10 window_is shown
probe minimise
wait_for 10 window_is hidden
click_tray_icon 1
check "a click on the tray icon brings the window back" wait_for 10 window_is shown
check "nothing has written the Run value yet" no_run_value
expected_run_value="\"$(wine_env && winepath -w "$exe" 2>/dev/null)\" --autostart"
click_start_at_login
check "ticking Start with Windows writes the quoted path with --autostart" wait_for 5 run_value_is "$expected_run_value"
click_start_at_login
check "clearing it removes the Run value" wait_for 5 no_run_value
check "the close message ends the program with 0" quit_program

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
check "the tray menu's Quit ends the hidden program with 0" quit_from_tray_menu
check "it saved its settings beside the executable" grep -q '"balance_voices"' "$app_dir/corvane.json"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
