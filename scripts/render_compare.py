#!/usr/bin/python3
"""The Windows corvane-render, run under Wine, against the Linux one on the demo's meeting room
(three mics, Auto-Align, noise removal, the whole mix bus): the two mixes must agree within float
rounding.

    render_compare.py --linux EXE --windows EXE.exe --wine-dir DIR --work DIR

--wine-dir is the Wine runner's folder (scripts/wine.sh exec DIR). Prints the largest difference.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

import numpy as np

TOLERANCE = 1e-6  # of full scale
HERE = os.path.dirname(os.path.abspath(__file__))


def float_wav(path):
    """The samples of a 32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at = 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if chunk == b"data":
            return np.frombuffer(data[at + 8:at + 8 + size], dtype="<f4")
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--wine-dir", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not os.access(args.linux, os.X_OK):
        sys.exit(f"No Linux renderer at {args.linux}: build it (cmake --build build --target corvane-render) "
                 "or point CORVANE_LINUX_RENDER at one")

    shutil.rmtree(args.work, ignore_errors=True)
    room = os.path.join(args.work, "room")
    subprocess.run([sys.executable, os.path.join(HERE, "demo_room.py"), room], check=True, stdout=subprocess.DEVNULL)
    mics = [os.path.join(room, f"mic{i}.wav") for i in (1, 2, 3)]
    mixes = {}
    for name, command in (("linux", [args.linux]),
                          ("windows", [os.path.join(HERE, "wine.sh"), "exec", args.wine_dir, args.windows])):
        mixes[name] = os.path.join(args.work, name + ".wav")
        subprocess.run(command + ["--auto-align"] + mics + ["-o", mixes[name]], check=True)

    linux, windows = float_wav(mixes["linux"]), float_wav(mixes["windows"])
    if len(linux) != len(windows):
        sys.exit(f"The mixes differ in length: {len(linux)} frames on Linux, {len(windows)} on Windows")
    difference = float(np.max(np.abs(linux.astype(np.float64) - windows)))
    print(f"{len(linux)} frames, peak {float(np.max(np.abs(linux))):.3f}, largest difference {difference:.3g}")
    if difference > TOLERANCE:
        sys.exit(f"The Windows mix differs from the Linux one by {difference:.3g} (allowed {TOLERANCE:g})")
    shutil.rmtree(args.work)


if __name__ == "__main__":
    main()
