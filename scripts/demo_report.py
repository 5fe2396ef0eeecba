#!/usr/bin/python3
"""The demo's summary and the data of its plot.

    demo_report.py --room DIR --report CSV --mix WAV --settings JSON --plot-data TSV --aligned yes|no
                   --program-log FILE --session DIR

Prints the summary: the live mix's loudness and peak (from the cable recording), the Auto-Align
result the program saved, the live mix's lost and dropped frames as the program counted them (the
Diagnostics lines it writes to standard error when it ends while mixing), and, from corvane-render's
per-block report of the same room, each mic's share while each talker spoke and the lost and dropped
frames; and the session the program recorded (DIR, with its tracks, Mix.wav, session.json and the
render of its tracks with session.json's command line, "Mix rendered again.wav"): its files'
lengths, and how far that render is from the recorded mix, which it checks. Writes the plot's
table: time, each mic's share and input level, the mix level.
"""
import argparse
import csv
import json
import re

import numpy as np

RATE = 48000
BLOCK = 480  # the report's 10 ms blocks
SETTLE_S = 10.0  # the leveller has heard enough speech after this long
LEVEL_FLOOR_DB = -55.0  # quieter 10 ms blocks are not speech


def read_wav(path):
    """Mono PCM16 or float32 WAV (plain or extensible) as float64."""
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, bits = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = int.from_bytes(body[0:2], "little")
            bits = int.from_bytes(body[14:16], "little")
            if fmt == 0xFFFE:
                fmt = int.from_bytes(body[24:26], "little")
        elif tag == b"data":
            if fmt == 3 and bits == 32:
                return np.frombuffer(body, dtype="<f4").astype(np.float64)
            if fmt == 1 and bits == 16:
                return np.frombuffer(body, dtype="<i2").astype(np.float64) / 32768.0
            raise SystemExit(f"{path}: unsupported sample format {fmt}/{bits}")
        pos += 8 + size + (size & 1)
    raise SystemExit(f"{path}: no audio data")


def block_db(samples):
    """10 ms blocks' mean square in dB."""
    count = len(samples) // BLOCK
    ms = np.mean(samples[:count * BLOCK].reshape(count, BLOCK) ** 2, axis=1)
    return 10 * np.log10(np.maximum(ms, 1e-24))


def k_weighted(samples):
    """The two filters of ITU-R BS.1770 at 48 kHz."""
    out = np.asarray(samples, dtype=np.float64)
    for b, a in (((1.53512485958697, -2.69169618940638, 1.19839281085285), (-1.69065929318241, 0.73248077421585)),
                 ((1.0, -2.0, 1.0), (-1.99004745483398, 0.99007225036621))):
        y = np.empty_like(out)
        x1 = x2 = y1 = y2 = 0.0
        for i, x in enumerate(out.tolist()):
            v = b[0] * x + b[1] * x1 + b[2] * x2 - a[0] * y1 - a[1] * y2
            x2, x1, y2, y1 = x1, x, y1, v
            y[i] = v
        out = y
    return out


def integrated_lufs(weighted):
    """Gated loudness of K-weighted samples: 400 ms blocks every 100 ms, -70 LUFS and -10 LU gates."""
    blocks = np.array([np.mean(weighted[i:i + 19200] ** 2) for i in range(0, len(weighted) - 19200, 4800)])
    if len(blocks) == 0:
        return float("nan")
    lufs = -0.691 + 10 * np.log10(np.maximum(blocks, 1e-24))
    blocks = blocks[lufs > -70]
    if len(blocks) == 0:
        return float("nan")
    relative = -0.691 + 10 * np.log10(np.mean(blocks)) - 10
    lufs = -0.691 + 10 * np.log10(blocks)
    return -0.691 + 10 * np.log10(np.mean(blocks[lufs > relative]))


def read_turns(room):
    with open(f"{room}/turns.tsv") as f:
        return [(int(t), float(a), float(b)) for t, a, b in (line.split() for line in f)]


def speech_onset(mix_db):
    """The first 10 ms block of the first talker in the cable recording (it starts after the mix)."""
    loud = np.nonzero(mix_db > LEVEL_FLOOR_DB + 20)[0]
    return loud[0] if len(loud) else 0


def live_figures(mix, turns):
    mix_db = block_db(mix)
    onset = speech_onset(mix_db)
    first = turns[0][1]
    spoken = 0.0
    settled_from = len(mix)
    for _, start, end in turns:
        if spoken + (end - start) >= SETTLE_S:
            settled_from = (onset + int((start - first + SETTLE_S - spoken) * 100)) * BLOCK
            break
        spoken += end - start
    weighted = k_weighted(mix)
    peak = np.max(np.abs(mix))
    return {
        "all": integrated_lufs(weighted),
        "settled": integrated_lufs(weighted[settled_from:]),
        "peak_db": 20 * np.log10(max(peak, 1e-9)),
        "seconds": len(mix) / RATE,
    }


def read_report(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    return rows


def shares_by_talker(rows, turns, mics):
    table = {}
    for talker in sorted({t for t, _, _ in turns}):
        blocks = [r for r in rows
                  if any(t == talker and start <= int(r["block"]) / 100 < end for t, start, end in turns)]
        table[talker] = [np.mean([float(r[f"mic{m}_share"]) for r in blocks]) for m in range(1, mics + 1)]
    return table


def live_counts(program_log):
    """Each mic's lost and dropped frames from the program's last Diagnostics lines, in mic order."""
    with open(program_log, errors="replace") as f:
        lines = re.findall(r"^Mic (\d+): .*, lost (\d+), dropped (\d+)$", f.read(), re.M)
    return [(int(lost), int(dropped)) for _, lost, dropped in lines]


# The recording starts before the room talks: what the live path learned before it is little, so
# its render of the tracks meets the recorded mix (measured on the beds: to the bit from the mix's
# first block, -33 to -39 dB of the mix 10 s on for a recording joined 1 s into speech).
RENDER_AGAIN_LIMIT_DB = -20.0


def difference_db(again, mix):
    """The difference's energy against the mix's, in dB; -inf where they are the same."""
    difference = float(np.sum((again - mix) ** 2))
    return 10 * np.log10(difference / max(float(np.sum(mix ** 2)), 1e-30)) if difference > 0 else float("-inf")


def session_figures(folder):
    """Prints the recorded session's lines; False where its render doesn't give its mix."""
    with open(f"{folder}/session.json") as f:
        session = json.load(f)
    mix = read_wav(f"{folder}/{session['mix']}")
    tracks = [read_wav(f"{folder}/{mic['track']}") for mic in session["mics"]]
    again = read_wav(f"{folder}/Mix rendered again.wav")[:len(mix)]
    print(f"Recorded session (Record; {len(mix) / RATE:.1f} s, {len(tracks)} tracks and the mix, session.json):")
    lengths_match = all(len(t) == len(mix) for t in tracks) and session["frames"] == len(mix)
    print("  every track as long as the mix: " + ("yes" if lengths_match else "NO"))
    for m, mic in enumerate(session["mics"], 1):
        print(f"  mic {m}: lost {mic['lostFrames']} frames, dropped {mic['droppedFrames']} frames while recording")
    whole = difference_db(again, mix)
    tail = difference_db(again[-10 * RATE:], mix[-10 * RATE:])
    largest = float(np.max(np.abs(again - mix))) if len(again) == len(mix) else float("inf")
    print(f"  its tracks rendered again with session.json's command line: largest difference {largest:.2e}, "
          f"{whole:.1f} dB of the mix ({tail:.1f} dB over the last 10 s)")
    ok = lengths_match and len(again) == len(mix) and tail < RENDER_AGAIN_LIMIT_DB
    print(f"  check (the last 10 s within {RENDER_AGAIN_LIMIT_DB:.0f} dB): " + ("passed" if ok else "FAILED"))
    return ok


def main():
    p = argparse.ArgumentParser()
    for name in ("room", "report", "mix", "settings", "plot-data", "aligned", "program-log", "session"):
        p.add_argument(f"--{name}", required=True)
    args = p.parse_args()

    turns = read_turns(args.room)
    rows = read_report(args.report)
    mics = sum(1 for key in rows[0] if key.endswith("_share"))
    with open(args.settings) as f:
        saved = json.load(f)
    live = live_figures(read_wav(args.mix), turns)
    last = rows[-1]

    print("Corvane demo: three talkers in turns, three mics, mixed live into the virtual cable")
    print(f"Live mix (CABLE Output, {live['seconds']:.1f} s recorded):")
    print(f"  loudness {live['all']:+.1f} LUFS integrated (target -16), from {SETTLE_S:.0f} s of speech on "
          f"{live['settled']:+.1f} LUFS")
    print(f"  peak {live['peak_db']:+.1f} dBFS")
    aligns = [i.get("align_ms", 0.0) for i in saved["inputs"]]
    if args.aligned == "yes":
        print("  Auto-Align: " + ", ".join(f"mic {j + 1} {a:+.2f} ms" for j, a in enumerate(aligns)))
    else:
        print("  Auto-Align: didn't align the mics (its message is on mixing.png)")
    counts = live_counts(args.program_log)
    if not counts:
        print("  lost and dropped frames: the program didn't report them (its log: logs/live-run.log)")
    for m, (lost, dropped) in enumerate(counts, 1):
        print(f"  mic {m}: lost {lost} frames, dropped {dropped} frames (as the program counted them at its end)")
    print("Offline render of the same room with the same delays (corvane-render):")
    for talker, shares in shares_by_talker(rows, turns, mics).items():
        print(f"  talker {talker} speaking: " + ", ".join(f"mic {m + 1} {s * 100:.0f}%" for m, s in enumerate(shares)))
    for m in range(1, mics + 1):
        print(f"  mic {m}: lost {last[f'mic{m}_lost']} frames, dropped {last[f'mic{m}_dropped']} frames")

    session_ok = session_figures(args.session)

    mic_db = [block_db(read_wav(f"{args.room}/mic{m}.wav")) for m in range(1, mics + 1)]
    with open(args.plot_data, "w") as f:
        f.write("time" + "".join(f"\tshare{m}" for m in range(1, mics + 1))
                + "".join(f"\tlevel{m}" for m in range(1, mics + 1)) + "\tmix\n")
        for i, r in enumerate(rows):
            shares = "".join(f"\t{float(r[f'mic{m}_share']):.4f}" for m in range(1, mics + 1))
            levels = "".join(f"\t{mic_db[m][i]:.2f}" if i < len(mic_db[m]) else "\tnan" for m in range(mics))
            mix_db = 20 * np.log10(max(float(r["mix_level"]), 1e-9))
            f.write(f"{int(r['block']) / 100:.2f}{shares}{levels}\t{mix_db:.2f}\n")
    if not session_ok:
        raise SystemExit("the recorded session's render doesn't give its recorded mix")


if __name__ == "__main__":
    main()
