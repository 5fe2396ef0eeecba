#!/usr/bin/env bash
# Runs the Windows build's programs under Wine, each run in a private Wine prefix with its own Xvfb.
#
#   wine.sh exec DIR EXE [ARG...]  runs EXE in the prefix DIR/prefix; the first call makes the prefix
#                                  (wineboot) and starts DIR's Xvfb and a lasting wineserver, later
#                                  calls reuse them; calls at the same time wait for one another
#   wine.sh stop DIR               stops DIR's wineserver and Xvfb and removes DIR
#   wine.sh run EXE [ARG...]       exec in a temporary DIR, then stop
#
# The build registers `exec` with its build folder's wine/ as the cross-compiling emulator, so ctest
# in the Windows build runs every test under Wine. With CORVANE_TESTBED_DIR set (the audio tests'
# sound server, scripts/testbed.sh), Wine's PulseAudio driver plays and records there. Wine's own
# chatter is off (WINEDEBUG=-all), and the .NET and HTML engines are never offered for install.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

wine_env() { # DIR
    export WINEPREFIX="$1/prefix" WINEDEBUG=${CORVANE_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
    export DISPLAY=":$(cat "$1/display")"
    if [ -n "${CORVANE_TESTBED_DIR:-}" ]; then export PULSE_SERVER="unix:$CORVANE_TESTBED_DIR/native"; fi
}

start_display() { # DIR
    local dir=$1 tries=0
    Xvfb -noreset -nolisten tcp -screen 0 1280x1024x24 -displayfd 6 6>"$dir/display.tmp" \
        </dev/null >/dev/null 2>&1 9>&- &
    echo $! >"$dir/xvfb.pid"
    until [ -s "$dir/display.tmp" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { echo "wine.sh: Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    mv "$dir/display.tmp" "$dir/display"
}

# A prefix is ready once DIR/ready exists; it is made under DIR/lock so parallel tests share one.
prepare() { # DIR
    local dir=$1
    mkdir -p "$dir"
    exec 9>"$dir/lock"
    flock 9
    if [ ! -f "$dir/ready" ]; then
        # What a failed attempt left behind.
        if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
        rm -rf "$dir/prefix"
        start_display "$dir"
        wine_env "$dir"
        # What starts here lives on after this call: it must hold neither the caller's output (ctest
        # waits for a test's output to close) nor the lock open.
        wineboot -i </dev/null >/dev/null 2>&1 9>&-
        wineserver -w 9>&-
        # Kept running until `stop`: a fresh server for every short test would cost a second each.
        wineserver -p </dev/null >/dev/null 2>&1 9>&-
        touch "$dir/ready"
    fi
    flock -u 9
    exec 9>&-
}

stop() { # DIR
    local dir server_dir=
    dir=$(realpath -m "$1") # wineserver refuses a relative WINEPREFIX, and its server would live on
    [ -d "$dir" ] || return 0
    # Debian's Wine keeps the server's socket in a folder of the temporary folder that the prefix's
    # "wineserver" file names, and leaves that folder behind.
    if [ -f "$dir/prefix/wineserver" ]; then server_dir="${TMPDIR:-/tmp}/$(cat "$dir/prefix/wineserver")"; fi
    if [ -f "$dir/ready" ]; then
        (wine_env "$dir" && wineserver -k) >/dev/null 2>&1 || true
    fi
    if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; fi
    case "$server_dir" in */wine-??????) rm -rf "$server_dir" ;; esac
    rm -rf "$dir"
}

case "${1:-}" in
    exec)
        [ $# -ge 3 ] || { echo "usage: $0 exec DIR EXE [ARG...]" >&2; exit 2; }
        dir=$(realpath -m "$2")
        shift 2
        prepare "$dir"
        wine_env "$dir"
        # Wine's helper processes (services, devices, the desktop) outlive the program and inherit its
        # output: into files, so that no pipe of the caller stays open after the program ended.
        out=$(mktemp) err=$(mktemp)
        trap 'cat "$out"; cat "$err" >&2; rm -f "$out" "$err"' EXIT
        status=0
        wine "$@" >"$out" 2>"$err" || status=$?
        exit $status
        ;;
    stop)
        [ $# -eq 2 ] || { echo "usage: $0 stop DIR" >&2; exit 2; }
        stop "$2"
        ;;
    run)
        shift
        [ $# -ge 1 ] || { echo "usage: $0 run EXE [ARG...]" >&2; exit 2; }
        dir=$(mktemp -d -t corvane-wine.XXXXXX)
        trap 'stop "$dir"' EXIT
        "$top/scripts/wine.sh" exec "$dir" "$@"
        ;;
    *) echo "usage: $0 exec DIR EXE [ARG...] | stop DIR | run EXE [ARG...]" >&2; exit 2 ;;
esac
