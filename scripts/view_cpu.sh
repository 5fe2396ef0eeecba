#!/usr/bin/env bash
# The real corvane's CPU use under Xvfb on the test bed, with speech on three test mics: shown and
# idle in the settings view, hidden while mixing, and shown in the mixing view with its meters. Each
# figure is the process's user and system time over SECONDS of wall time as a share of one core, with
# the main thread's (the window's) part beside it. Xvfb has no vertical sync, so a frame is as cheap
# as llvmpipe makes it and nothing but the program's own pacing limits the frame rate.
#
#   scripts/view_cpu.sh [BUILD_DIR] [SECONDS]     (make view-cpu; 20 s each by default)
#
# Like scripts/screenshots.sh it runs in a network namespace of its own when it can, so the program's
# single-instance socket can't meet a Corvane already running for the same user.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
isolated=false
if [ "${1:-}" = --isolated ]; then isolated=true; shift; fi
build=$(cd "${1:-$top/build}" && pwd)
seconds=${2:-20}

if ! $isolated; then
    [ -x "$build/app/corvane" ] || { echo "view_cpu: build $build/app/corvane first" >&2; exit 1; }
    if "$top/scripts/own_network.sh" true 2>/dev/null; then
        exec "$top/scripts/own_network.sh" "$0" --isolated "$build" "$seconds"
    fi
    echo "view_cpu: no network namespace of its own: a Corvane running for you would get the second start" >&2
fi

work=$(mktemp -d -t corvane-view-cpu.XXXXXX)
# shellcheck source=x_session.sh
source "$top/scripts/x_session.sh"
trap cleanup EXIT

start_test_bed_session 1280x1024
talk_on_test_mics
choose_test_mics

corvane=
window=
hz=$(getconf CLK_TCK)

ticks() { # stat file: user + system time in clock ticks
    awk '{print $14 + $15}' "$1"
}

measure() { # what was measured
    local process main start end
    process=$(ticks "/proc/$corvane/stat")
    main=$(ticks "/proc/$corvane/task/$corvane/stat")
    start=$(date +%s.%N)
    sleep "$seconds"
    end=$(date +%s.%N)
    awk -v what="$1" -v hz="$hz" -v wall="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" \
        -v process="$(($(ticks "/proc/$corvane/stat") - process))" \
        -v main="$(($(ticks "/proc/$corvane/task/$corvane/stat") - main))" \
        'BEGIN {printf "%-34s %5.1f %% of a core (main thread %5.1f %%) over %.1f s\n",
                what ":", 100 * process / hz / wall, 100 * main / hz / wall, wall}'
}

mixing_started() { # something plays into the cable: a stream of the server's, or PipeWire's mix node
    [ "$( { pactl list short sink-inputs; pw-link -l 2>/dev/null | grep -F '|<- corvane:out'; } | wc -l)" -gt 0 ]
}

park_pointer() { # on the window's empty right margin, still from then on
    xdotool mousemove --window "$window" 570 300
    sleep 2
}

end_run() {
    kill -TERM "$corvane"
    wait_for 10 eval '! kill -0 $corvane 2>/dev/null' || { echo "view_cpu: corvane did not end" >&2; return 1; }
    wait "$corvane" || true
}

"$build/app/corvane" &
corvane=$!
started $corvane
wait_for 10 window_shown || { echo "view_cpu: no window" >&2; exit 1; }
window=$(corvane_window)
park_pointer
measure "settings view, shown, idle"
end_run

# Quiet: it ends while mixing, which writes Diagnostics' lines to standard error.
"$build/app/corvane" --autostart 2>/dev/null &
corvane=$!
started $corvane
wait_for 20 mixing_started || { echo "view_cpu: the mix did not start" >&2; exit 1; }
sleep 2
measure "mixing, hidden"
bring_window >/dev/null
park_pointer
measure "mixing view, shown"
end_run
