#!/usr/bin/env bash
# Installs everything Corvane needs to build and test on Debian 12, skipping what is already there.
#   1. Debian 12 packages through apt-get (only the missing ones).
#   2. Four libraries that Debian 12 lacks at a usable version, taken from Debian's unstable suite as
#      binary packages and unpacked into .deps/root. Nothing is installed into the system for these and
#      the system's apt sources stay as they are: a private apt state under .deps/apt points at the same
#      mirror the system already uses, with the suite changed to unstable.
#   3. RNNoise 0.2's upstream sources, which both builds compile, unpacked into .deps/upstream with
#      our changes to them (scripts/patches/rnnoise-0.2/) applied.
#   4. With `windows` as argument, also the cross compiler and Wine, the upstream sources only the
#      Windows build compiles (GLFW, Dear ImGui) unpacked into .deps/windows, and beside them Google
#      Benchmark for its benchmarks, from Debian's source package (Debian has no mingw build of it).
#   With `rnnoise` as argument, it only does step 3 (no packages, no network) and names the tree with
#   its tarball's SHA-256 and its patches: the RNNoise step of its own that CI runs.
#   With `mirror` as argument, it only prints the Debian mirror the system's apt sources use.
#   The tarballs come from $CORVANE_VENDOR_DIR, else the nearest shared/vendor in a folder above the
#   repository (../shared/vendor for a checkout beside it, ../../shared/vendor one level deeper).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$top/.deps"

system_packages=(
    build-essential cmake ninja-build pkg-config patch
    libglfw3-dev libx11-dev libxrandr-dev libgl-dev nlohmann-json3-dev libfontconfig1-dev libcurl4-openssl-dev
    libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
    clang-14 libclang-rt-14-dev
    pulseaudio pulseaudio-utils xvfb xauth x11-xserver-utils x11-utils xdotool openbox wmctrl imagemagick espeak-ng sox librsvg2-bin
    gnuplot-nox python3-numpy
    fonts-wqy-microhei
    # The second kind of audio test bed: PipeWire with its pulse service, as Debian 12 desktops run it.
    pipewire pipewire-pulse wireplumber dbus-daemon
    # The native PipeWire back end of the live mix and the device list.
    libpipewire-0.3-dev
    python3 openssl
    # The JACK client library, which desktops have and the audio context tries after PulseAudio.
    libjack-jackd2-0
    # sd-bus for the tray icon, and the bus daemon that its tests start.
    libsystemd-dev dbus-daemon
    # The music folder that recordings go to by default is what xdg-user-dir names.
    xdg-user-dirs
    # The Debian package (make deb), its linters, and the minimal Debian 12 it is tried on.
    debhelper lintian desktop-file-utils appstream debootstrap
)

# The Windows build: mingw-w64 (posix threads, for std::thread) and Wine to run what it makes.
windows_packages=(
    g++-mingw-w64-x86-64-posix wine wine64
    # The zip a Windows user downloads (make windows-dist).
    zip unzip
)

# Debian's source packages of libraries the Windows build compiles for itself (Debian has no mingw
# build of them): name, version, and the folder its upstream tarball unpacks to under .deps/windows.
windows_debian_sources=(
    "benchmark 1.7.1-1 benchmark-1.7.1"
)

# Tarball stems, each the folder it unpacks to: under .deps/upstream for both builds, under
# .deps/windows for the Windows build alone.
upstream_sources=(rnnoise-0.2)
windows_sources=(glfw-3.4 imgui-1.92.2b)

# name, known-good version, accepted version pattern (shell glob on the upstream part)
unstable_packages=(
    "libimgui-dev 1.92.2b+ds-1+b1 1.92.*"
    "libminiaudio-dev 0.11.25+dfsg-1 0.11.2[2-9]*"
    "librnnoise-dev 0.2+ds-1 0.2*"
    "librnnoise0 0.2+ds-1 0.2*"
    "fonts-inter 4.1+ds1-4 4.*"
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_system_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The mirror the system already uses, so no host name lives in this repository.
system_mirror() {
    local uri
    uri=$(grep -h -m1 -E '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1 | awk '{print $2}' || true)
    if [ -z "$uri" ]; then
        uri=$(grep -h -E '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
              | grep -v -i security | head -n1 | sed -E 's/^deb (\[[^]]*\] )?//' | awk '{print $1}' || true)
    fi
    [ -n "$uri" ] || { echo "setup: found no Debian mirror in the system's apt sources" >&2; exit 1; }
    echo "$uri"
}

apt_private() { # apt-get on the private state in .deps/apt (or $apt_state)
    local a="${apt_state:-$deps/apt}"
    apt-get -q \
        -o Dir::State="$a/state" -o Dir::State::Lists="$a/lists" -o Dir::State::status="$a/status" \
        -o Dir::Cache="$a/cache" -o Dir::Etc::SourceList="$a/sources.list" \
        -o Dir::Etc::SourceParts="$a/sources.list.d" -o Dir::Etc::PreferencesParts="$a/preferences.d" \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}

apt_cache_private() {
    local a="$deps/apt"
    apt-cache \
        -o Dir::State="$a/state" -o Dir::State::Lists="$a/lists" -o Dir::State::status="$a/status" \
        -o Dir::Cache="$a/cache" -o Dir::Etc::SourceList="$a/sources.list" \
        -o Dir::Etc::SourceParts="$a/sources.list.d" -o Dir::Etc::PreferencesParts="$a/preferences.d" "$@"
}

pick_version() { # name known pattern -> version to take, or exit with a message
    local name=$1 known=$2 pattern=$3 offered v upstream
    offered=$(apt_cache_private madison "$name" | awk -F'|' '{gsub(/ /,"",$2); print $2}')
    if grep -qxF "$known" <<<"$offered"; then echo "$known"; return; fi
    for v in $offered; do
        upstream=${v#*:}
        # shellcheck disable=SC2053
        if [[ $upstream == $pattern ]]; then echo "$v"; return; fi
    done
    echo "setup: no usable $name in Debian unstable (wanted $known or $pattern; found: ${offered:-nothing})" >&2
    exit 1
}

fetch_unstable_packages() {
    local stamp="$deps/root/.complete"
    [ -f "$stamp" ] && return 0
    local a="$deps/apt"
    rm -rf "$a" "$deps/root" "$deps/debs"
    mkdir -p "$a/state" "$a/lists/partial" "$a/cache/archives/partial" "$a/sources.list.d" \
             "$a/preferences.d" "$deps/debs" "$deps/root"
    : >"$a/status"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(system_mirror) unstable main" >"$a/sources.list"
    apt_private update >/dev/null
    local wanted=() entry name known pattern
    for entry in "${unstable_packages[@]}"; do
        read -r name known pattern <<<"$entry"
        wanted+=("$name=$(pick_version "$name" "$known" "$pattern")")
    done
    echo "setup: fetching ${wanted[*]} into .deps"
    (cd "$deps/debs" && apt_private download "${wanted[@]}" >/dev/null)
    for deb in "$deps"/debs/*.deb; do dpkg-deb -x "$deb" "$deps/root"; done
    printf '%s\n' "${wanted[@]}" >"$stamp"
}

vendor_dir() {
    local tried=() d
    local above=()
    for d in "$top/.." "$top/../.." "$top/../../.."; do above+=("$d/shared/vendor"); done
    for d in ${CORVANE_VENDOR_DIR:+"$CORVANE_VENDOR_DIR"} "${above[@]}"; do
        tried+=("$d")
        if [ -f "$d/${upstream_sources[0]}.tar.gz" ]; then (cd "$d" && pwd); return; fi
    done
    echo "setup: the build needs ${upstream_sources[*]/%/.tar.gz} (the Windows build also ${windows_sources[*]/%/.tar.gz}); found them in none of: ${tried[*]}" >&2
    echo "setup: set CORVANE_VENDOR_DIR to the folder that holds them" >&2
    exit 1
}

# Each tree is unpacked beside its final place and renamed into it, so a build running at the same
# time never sees half a tree, and two setups at once don't mix their files.
# Our changes to a tree, applied in name order after unpacking: scripts/patches/<tree>/*.patch.
patches_of() { # tree -> its patch files, one a line
    local patch
    for patch in "$top/scripts/patches/$1"/*.patch; do [ -f "$patch" ] && echo "$patch"; done
    return 0
}

# The patches' SHA-256s as a tree records them: a tree unpacked with other patches is unpacked again.
patch_stamp() { # tree
    local patch
    patches_of "$1" | while read -r patch; do sha256sum "$patch" | cut -d' ' -f1; done
}

unpack_sources() { # folder under .deps, tarball stems
    local folder=$1 target="$deps/$1" vendor name tmp patch
    shift
    mkdir -p "$target"
    vendor=""
    for name in "$@"; do
        if [ -s "$target/$name/.complete" ] &&
           [ "$(cat "$target/$name/.patches" 2>/dev/null)" = "$(patch_stamp "$name")" ]; then
            continue
        fi
        [ -n "$vendor" ] || vendor=$(vendor_dir)
        [ -f "$vendor/$name.tar.gz" ] || { echo "setup: missing $vendor/$name.tar.gz" >&2; exit 1; }
        echo "setup: unpacking $name.tar.gz into .deps/$folder"
        tmp=$(mktemp -d "$target/.unpack.XXXXXX")
        tar -xzf "$vendor/$name.tar.gz" -C "$tmp"
        [ -d "$tmp/$name" ] || { echo "setup: $name.tar.gz holds no $name/ folder" >&2; rm -rf "$tmp"; exit 1; }
        while read -r patch; do
            [ -n "$patch" ] || continue
            echo "setup: applying ${patch#"$top"/}"
            patch -d "$tmp/$name" -p1 --quiet --no-backup-if-mismatch <"$patch" ||
                { echo "setup: $patch doesn't apply to $name" >&2; rm -rf "$tmp"; exit 1; }
        done < <(patches_of "$name")
        patch_stamp "$name" >"$tmp/$name/.patches"
        # The tarball's SHA-256, which the app's credits name.
        sha256sum "$vendor/$name.tar.gz" | cut -d' ' -f1 >"$tmp/$name/.complete"
        rm -rf "${target:?}/$name"
        mv "$tmp/$name" "$target/$name" 2>/dev/null || [ -s "$target/$name/.complete" ]
        rm -rf "$tmp"
    done
}

# The upstream tarball of each of windows_debian_sources, fetched as Debian's source package from
# the system's own mirror and release (a private apt state in .deps/apt-src) and unpacked as it is.
fetch_windows_debian_sources() {
    local apt_state="$deps/apt-src" target="$deps/windows" entry name version tree tmp orig
    for entry in "${windows_debian_sources[@]}"; do
        read -r name version tree <<<"$entry"
        [ -s "$target/$tree/.complete" ] && continue
        if [ ! -d "$apt_state/lists" ]; then
            mkdir -p "$apt_state/state" "$apt_state/lists/partial" "$apt_state/cache/archives/partial" \
                     "$apt_state/sources.list.d" "$apt_state/preferences.d"
            : >"$apt_state/status"
            # shellcheck disable=SC1091
            echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(system_mirror) $(. /etc/os-release && echo "$VERSION_CODENAME") main" \
                >"$apt_state/sources.list"
            apt_private update >/dev/null || { rm -rf "$apt_state/lists"; exit 1; }
        fi
        echo "setup: fetching Debian's source package $name=$version into .deps/windows"
        mkdir -p "$target"
        tmp=$(mktemp -d "$target/.fetch.XXXXXX")
        (cd "$tmp" && apt_private source --download-only "$name=$version" >/dev/null) ||
            { rm -rf "$tmp"; echo "setup: no source package $name=$version" >&2; exit 1; }
        orig=$(ls "$tmp/${name}_${version%-*}".orig.tar.*)
        tar -xf "$orig" -C "$tmp"
        [ -d "$tmp/$tree" ] || { echo "setup: $orig holds no $tree/ folder" >&2; rm -rf "$tmp"; exit 1; }
        sha256sum "$orig" | cut -d' ' -f1 >"$tmp/$tree/.complete"
        rm -rf "${target:?}/$tree"
        mv "$tmp/$tree" "$target/$tree"
        rm -rf "$tmp"
    done
}

describe_upstream_sources() {
    local name patches
    for name in "${upstream_sources[@]}"; do
        patches=$(patches_of "$name" | xargs -r -n1 basename | paste -sd ' ')
        echo "setup: .deps/upstream/$name from the tarball with SHA-256 $(cat "$deps/upstream/$name/.complete"), patched with: ${patches:-nothing}"
    done
}

case "${1:-}" in
    "") install_system_packages "${system_packages[@]}" ;;
    windows) install_system_packages "${system_packages[@]}" "${windows_packages[@]}" ;;
    rnnoise) unpack_sources upstream "${upstream_sources[@]}"; describe_upstream_sources; exit 0 ;;
    # For the scripts that fetch from the same place (scripts/deb_test.sh).
    mirror) system_mirror; exit 0 ;;
    *) echo "usage: $0 [windows | rnnoise | mirror]" >&2; exit 2 ;;
esac
fetch_unstable_packages
unpack_sources upstream "${upstream_sources[@]}"
if [ "${1:-}" = windows ]; then
    unpack_sources windows "${windows_sources[@]}"
    fetch_windows_debian_sources
fi
echo "setup: ready ($(tr '\n' ' ' <"$deps/root/.complete")${upstream_sources[*]}${1:+ ${windows_sources[*]} benchmark})"
