#!/usr/bin/env bash
# Figures for the program itself, on a private Xvfb and the sound test bed (not a test):
#   start-up: exec until the window is viewable (its first frame follows at once), and with
#             --autostart exec until the mix's stream plays (the first loop turn's attempt);
#   CPU over SECONDS (default 60): hidden and idle, hidden and mixing 3 mics, shown and idle;
#   peak resident memory while mixing 3 mics.
#   usage: scripts/testbed.sh run scripts/shell_probe.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1 seconds=${2:-60}
exe="$build/app/corvane"
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -noreset -nolisten tcp -screen 0 1280x1024x24 -displayfd 6 6>"$work/display" 2>/dev/null &
xvfb=$!
until [ -s "$work/display" ]; do sleep 0.05; done
export DISPLAY=":$(cat "$work/display")" XDG_CONFIG_HOME="$work/config" JACK_NO_START_SERVER=1
now() { date +%s.%N; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_percent() { # pid seconds
    local t0 t1; t0=$(cpu_ticks "$1"); sleep "$2"; t1=$(cpu_ticks "$1")
    echo "scale=2; 100 * ($t1 - $t0) / $(getconf CLK_TCK) / $2" | bc
}
ids=$("$exe" --list-devices)
id_of() { grep -F -A1 "$1" <<<"$ids" | awk '$1 == "id" {print $2}' | head -n1; }
mkdir -p "$XDG_CONFIG_HOME/corvane"
printf '{"inputs":[{"id":"%s"},{"id":"%s"},{"id":"%s"}],"output_id":"%s"}\n' \
    "$(id_of 'Test Mic 1')" "$(id_of 'Test Mic 2')" "$(id_of 'Test Mic 3')" "$(id_of 'CABLE Input')" \
    >"$XDG_CONFIG_HOME/corvane/corvane.json"

t0=$(now); "$exe" >/dev/null 2>&1 & pid=$!
until xdotool search --onlyvisible --name '^Corvane$' >/dev/null 2>&1; do sleep 0.005; done
echo "start-up, exec to visible window: $(echo "$(now) - $t0" | bc) s"
sleep 2; echo "CPU shown and idle: $(cpu_percent $pid "$seconds") % of a core"
kill -TERM $pid; wait $pid || true

t0=$(now); "$exe" --autostart >/dev/null 2>&1 & pid=$!
until [ "$(pactl list short sink-inputs | wc -l)" -gt 0 ]; do sleep 0.005; done
echo "start-up, exec to mixing (--autostart, hidden): $(echo "$(now) - $t0" | bc) s"
sleep 2; echo "CPU hidden and mixing 3 mics: $(cpu_percent $pid "$seconds") % of a core"
echo "peak resident memory while mixing 3 mics: $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)"
kill -TERM $pid; wait $pid || true

mv "$XDG_CONFIG_HOME/corvane/corvane.json" "$work/saved.json"
"$exe" --autostart >/dev/null 2>&1 & pid=$!
sleep 40  # past the fifteen attempts, then idle; the last failure shows the window, so hide it
wid=$(xdotool search --name '^Corvane$' | head -n1); xdotool windowunmap "$wid"; sleep 2
echo "CPU hidden and idle: $(cpu_percent $pid "$seconds") % of a core"
kill -TERM $pid; wait $pid || true
