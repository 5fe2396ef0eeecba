#!/usr/bin/env bash
# Screenshots of the real corvane, as a user sees it, at UI scale 1 and 1.5 (Xft.dpi 96 and 144):
# the settings view, the About window, the mixing view with three talking mics, the same with
# Diagnostics open (and on PipeWire with the graph held at another rate), and the cable panel of a
# sound server without the cable. It runs under Xvfb on
# the private test bed (scripts/testbed.sh); PNGs go to screenshots/ (git-ignored).
#
#   scripts/screenshots.sh [BUILD_DIR]     (make screenshots)
#
# Like scripts/demo.sh it runs in a network namespace of its own when it can, so the program's
# single-instance socket can't meet a Corvane already running for the same user.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
isolated=false
if [ "${1:-}" = --isolated ]; then isolated=true; shift; fi
build=$(cd "${1:-$top/build}" && pwd)
out="$top/screenshots"

if ! $isolated; then
    [ -x "$build/app/corvane" ] || { echo "screenshots: build $build/app/corvane first" >&2; exit 1; }
    mkdir -p "$out"
    if unshare -rn true 2>/dev/null; then exec unshare -rn "$0" --isolated "$build"; fi
    echo "screenshots: no network namespace of its own (unshare -rn failed): a Corvane running for you would get the second start" >&2
fi

work=$(mktemp -d -t corvane-screenshots.XXXXXX)
# shellcheck source=x_session.sh
source "$top/scripts/x_session.sh"
trap cleanup EXIT

start_test_bed_session 1280x1100
talk_on_test_mics
choose_test_mics
cp "$XDG_CONFIG_HOME/corvane/corvane.json" "$work/settings.json"

corvane=
window=
scale=1

at() { # x y at UI scale 1: the same place at this scale
    awk -v s="$scale" -v x="$1" -v y="$2" 'BEGIN {printf "%d %d\n", x * s, y * s}'
}

run() { # corvane's arguments: a fresh copy with the saved three mics, its window shown
    cp "$work/settings.json" "$XDG_CONFIG_HOME/corvane/corvane.json"
    "$build/app/corvane" "$@" &
    corvane=$!
    started $corvane
    if [ "${1:-}" = --autostart ]; then
        wait_for 20 mixing_started || { echo "screenshots: the mix did not start" >&2; return 1; }
        bring_window
    else
        wait_for 10 window_shown || { echo "screenshots: no window" >&2; return 1; }
        window=$(corvane_window)
    fi
    read -r PARK_X PARK_Y < <(at 570 650)
    export PARK_X PARK_Y
    # The pointer off the window's items, and a moment for the first frames and the meters.
    xdotool mousemove --window "$window" "$PARK_X" "$PARK_Y"
    sleep 2
}

end_run() {
    kill -TERM "$corvane"
    wait_for 10 eval '! kill -0 $corvane 2>/dev/null' || { echo "screenshots: corvane did not end on SIGTERM" >&2; return 1; }
    wait "$corvane" || true
}

mixing_started() { # something plays into the cable: a stream of the server's, or PipeWire's mix node
    local cable
    cable=$(pactl list short sinks | awk '$2 == "corvane_cable" {print $1}')
    pactl list short sink-inputs | awk -v sink="$cable" '$2 == sink {found = 1} END {exit !found}' ||
        pw-link -l 2>/dev/null | grep -qF '|<- corvane:out'
}

save() { # name
    shoot "$out/$1@${scale}x.png"
    echo "screenshots: $out/$1@${scale}x.png"
}

# [SECTION] Places at UI scale 1 with three mics: the footer's About link in the settings view, and
# the Diagnostics header in the mixing view.
about_xy=(28 560)
diagnostics_xy=(100 328)

set_scale() { # UI scale: read by the program from Xft.dpi at start
    scale=$1
    echo "Xft.dpi: $(awk -v s="$scale" 'BEGIN {print 96 * s}')" | xrdb -merge
}

for s in 1 1.5; do
    set_scale "$s"
    run
    save settings
    click $(at "${about_xy[@]}")
    sleep 1
    save about
    end_run

    run --autostart
    save mixing
    click $(at "${diagnostics_xy[@]}")
    sleep 2
    save diagnostics
    # On PipeWire, the graph held at another rate than the mix's: the mix says so in red.
    if [ "$(cat "$work/testbed/kind")" = pipewire ]; then
        pw-metadata -n settings 0 clock.force-rate 44100 >/dev/null
        sleep 2
        save other-rate
        pw-metadata -n settings 0 clock.force-rate 48000 >/dev/null
        sleep 0.5
        pw-metadata -n settings 0 clock.force-rate 0 >/dev/null
    fi
    end_run
done

# The cable panel: the cable goes, so the program has none to send to.
pactl list short modules | awk '/corvane_cable/ {print $1}' | sort -rn | xargs -r -n1 pactl unload-module
for s in 1 1.5; do
    set_scale "$s"
    run
    save cable
    end_run
done
