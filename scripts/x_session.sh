# Shell functions for driving the real corvane under Xvfb: the display, the window, the pointer and
# screenshots. Sourced by scripts/demo.sh and scripts/screenshots.sh; they set:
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
