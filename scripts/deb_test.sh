#!/usr/bin/env bash
# The Debian package where nothing else is installed: a minimal Debian 12 (debootstrap's minbase,
# from the mirror the system's apt sources use) gets it with apt-get, so every dependency must come
# from Debian 12 alone; a user there runs both programs, against the test bed's sound server
# (through its socket) and an Xvfb display (through the X socket); then the package is purged and
# nothing of it may be left but the user's own files.
#
#   deb_test.sh corvane_VERSION_amd64.deb
#
# The tree is made once and kept in .deps/debian-12, with the packages the first run downloaded;
# each run works on an overlay of it, so the kept tree stays as debootstrap left it. Needs root.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deb=$(realpath "$1")
cache="$top/.deps/debian-12"
user=listener
home=/home/$user

passes=0
failures=0
# shellcheck source=check_steps.sh
source "$top/scripts/check_steps.sh"

# [SECTION] The kept tree
make_tree() {
    [ -f "$cache/.complete" ] && return 0
    local mirror tmp
    mirror=$("$top/scripts/setup.sh" mirror)
    echo "deb_test: making a minimal Debian 12 in .deps/debian-12 from $mirror"
    rm -rf "$cache"
    tmp=$(mktemp -d "$top/.deps/.debian-12.XXXXXX")
    debootstrap --variant=minbase bookworm "$tmp" "$mirror" >"$tmp.log" 2>&1 ||
        { tail -n 20 "$tmp.log" >&2; rm -rf "$tmp" "$tmp.log"; exit 1; }
    rm -f "$tmp.log"
    # Downloaded packages stay in the tree, for the next run.
    rm -f "$tmp/etc/apt/apt.conf.d/docker-clean"
    echo 'APT::Keep-Downloaded-Packages "true";' >"$tmp/etc/apt/apt.conf.d/10keep-packages"
    chroot "$tmp" useradd --create-home --uid 1000 --shell /bin/bash "$user"
    touch "$tmp/.complete"
    mv "$tmp" "$cache"
}

# [SECTION] One run on an overlay of the kept tree
work=$(mktemp -d -t corvane-deb-test.XXXXXX)
root="$work/root"
mounts=()
pids=()
installed=false
cleanup() {
    local p i
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" || true; done
    [ -d "$work/testbed" ] && "$top/scripts/testbed.sh" stop "$work/testbed" >/dev/null 2>&1
    # The package lists and the packages this run downloaded serve the next run.
    if $installed; then
        cp -n "$work/upper/var/cache/apt/archives/"*.deb "$cache/var/cache/apt/archives/" 2>/dev/null || true
        [ ! -d "$work/upper/var/lib/apt/lists" ] || cp -a "$work/upper/var/lib/apt/lists/." "$cache/var/lib/apt/lists/"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mount_at() { # what... target: mounts and remembers the target for the clean-up
    local target=${*: -1}
    mount "$@"
    mounts+=("$target")
}

make_tree
mkdir -p "$work/upper" "$work/overlay-work" "$root"
mount_at -t overlay overlay -o "lowerdir=$cache,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
mount_at -t proc proc "$root/proc"
mount_at --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The test bed's server and a display, on this machine; the tree reaches them through their sockets.
"$top/scripts/testbed.sh" start "$work/testbed" >/dev/null
touch "$root/run/testbed-native"
mount_at --bind "$work/testbed/native" "$root/run/testbed-native"
Xvfb -noreset -nolisten tcp -screen 0 1280x1024x24 -displayfd 5 5>"$work/display" </dev/null >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display"
display=":$(cat "$work/display")"
mkdir -p "$root/tmp/.X11-unix"
mount_at --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

in_tree() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
# A command, not a function, so that a program started in the background has its own process id
# (chroot and env each exec the next).
as_user=(chroot --userspec=1000:1000 "$root" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR=/run/user/1000
    DISPLAY="$display" PULSE_SERVER=unix:/run/testbed-native)
mkdir -p "$root/run/user/1000"
chown 1000:1000 "$root/run/user/1000"
chmod 700 "$root/run/user/1000"

# [SECTION] Install
# dpkg-shlibdeps adds it: the native PipeWire back end links libpipewire.
check "the package depends on libpipewire-0.3-0" \
    sh -c "dpkg-deb -f '$deb' Depends | grep -qE '(^|, )libpipewire-0\.3-0( |,|\$)'"
cp "$deb" "$root/tmp/"
deb_in_tree=/tmp/$(basename "$deb")
# The package lists are a day old at most; within that the kept packages serve without a download.
if [ -z "$(find "$cache/var/lib/apt/lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null)" ]; then
    in_tree apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
fi
if in_tree apt-get install -y -q "$deb_in_tree" >"$work/apt.log" 2>&1; then
    check "apt-get installs the package with its dependencies from Debian 12" true
    installed=true
else
    tail -n 30 "$work/apt.log"
    check "apt-get installs the package with its dependencies from Debian 12" false
    exit 1
fi
echo "deb_test: $(grep -c '^Setting up ' "$work/apt.log") packages set up, $(grep -oE '^Need to get .* of archives' "$work/apt.log" || echo 'nothing to get')"
in_tree dpkg -L corvane >"$work/files.txt"

# [SECTION] Run
"${as_user[@]}" corvane --version >"$work/version.txt" 2>&1 || true
check "corvane --version names $(dpkg-deb -f "$deb" Version)" \
    grep -qx "Corvane $(dpkg-deb -f "$deb" Version)" "$work/version.txt"
# The tree runs no PipeWire daemon, so the back end's choice must fall back to PulseAudio, the bed's.
check "corvane --version prints its audio back end: Audio: PulseAudio" grep -qx 'Audio: PulseAudio' "$work/version.txt"
"${as_user[@]}" corvane --list-devices >"$work/devices.txt" 2>&1 || true
check "corvane --list-devices reaches the test bed: Test Mic 1" grep -qx '  [0-9]*: Test Mic 1' "$work/devices.txt"
check "corvane --list-devices lists CABLE Input as an output" \
    sh -c "sed -n '/^Outputs/,\$p' '$work/devices.txt' | grep -qx '  [0-9]*: CABLE Input'"

espeak-ng -w "$root$home/talker.wav" "Corvane mixes several microphones into one virtual microphone." 2>/dev/null
sox "$root$home/talker.wav" "$root$home/room.wav" pad 0.004 reverse trim 0.004 reverse vol 0.4
chown 1000:1000 "$root$home/talker.wav" "$root$home/room.wav"
"${as_user[@]}" corvane-render "$home/talker.wav" "$home/room.wav" -o "$home/mix.wav" >"$work/render.txt" 2>&1 || true
check "corvane-render mixes two tracks to a measurable loudness" grep -q '^Mix: loudness -[0-9.]* LUFS' "$work/render.txt"
check "the mix is a 48 kHz WAV" sh -c "soxi -r '$root$home/mix.wav' 2>/dev/null | grep -qx 48000"

"${as_user[@]}" corvane >"$work/window.txt" 2>&1 &
program=$!
pids+=("$program")
check "the window opens under Xvfb" wait_for 30 sh -c "DISPLAY=$display xdotool search --onlyvisible --name '^Corvane\$' >/dev/null 2>&1"
kill -TERM "$program"
code=0
wait "$program" || code=$?
check "SIGTERM ends it with 0" test "$code" -eq 0
[ "$code" -eq 0 ] || cat "$work/window.txt"

# [SECTION] Remove
in_tree apt-get purge -y -q corvane >"$work/apt.log" 2>&1 || cat "$work/apt.log"
check "the package is purged" sh -c "! chroot '$root' dpkg-query -W -f='\${Status}' corvane 2>/dev/null | grep -q ."
left_behind() { # what the package installed that is still there, directories other packages share aside
    local path
    while read -r path; do
        if [ -d "$root$path" ] && [ ! -L "$root$path" ]; then
            [ -n "$(ls -A "$root$path")" ] || echo "$path"
        elif [ -e "$root$path" ] || [ -L "$root$path" ]; then
            echo "$path"
        fi
    done <"$work/files.txt"
    # Anything named for it outside the user's home and the run's own folders.
    (cd "$root" && find . -xdev \( -path ./home -o -path ./proc -o -path ./dev -o -path ./tmp -o -path ./run \
        -o -path ./var/log -o -path ./var/cache/apt \) -prune -o -iname '*corvane*' -print | sed 's|^\.||')
}
left_behind >"$work/left.txt"
check "nothing of it is left outside the user's files" test ! -s "$work/left.txt"
sed 's/^/  left: /' "$work/left.txt"
echo "deb_test: the user's own files stay: $(cd "$root$home" && find .config -type f 2>/dev/null | tr '\n' ' ')"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
