#!/usr/bin/python3
"""A simulated meeting room: three talkers taking turns, each heard by three microphones.

    demo_room.py OUT_DIR

Each mic hears its own talker loudly and the other two quieter and a few milliseconds later (the
pickup table below), plus a little noise of its own. Writes into OUT_DIR, all mono 48 kHz:
  talkerN.wav   talker N's clean voice on the room's timeline (32-bit float)
  micN.wav      what mic N hears (32-bit float)
  mics.wav      the three mics as one three-channel file, for scripts/room_mics.sh
  turns.tsv     talker, start s, end s: one line per phrase
  pickup.tsv    mic, talker, gain, delay ms: how each mic hears each talker
The same OUT_DIR contents come out on every run: espeak-ng's voices and the noise seed are fixed.
"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 48000
LEAD_IN_S = 1.0
PAUSE_S = 0.6
TAIL_S = 1.0
TALKER_RMS_DB = -24.0
NOISE_RMS_DB = -62.0
NOISE_SEED = 12

# Voice, pitch and speed per talker: three people who sound different.
VOICES = [("en-us", 40, 150), ("en-gb", 60, 160), ("en-us+f3", 75, 155)]
# Two turns each, in a round. The first is long enough that Auto-Align hears one talker alone: with
# two talkers in its 6 s, mics 1 and 2 match both ways (each talker is 4 ms nearer one of them).
PHRASES = [
    (0, "Good morning everyone, thanks for joining the call today. Before we begin, I will read the "
        "agenda slowly, so that every microphone in the room can hear me clearly."),
    (1, "Morning. I can hear you fine, let me share the numbers from last week."),
    (2, "Before we start, could everyone check that their microphone works?"),
    (0, "Sales went up by twelve percent, mostly in the northern region."),
    (1, "That matches what the support team saw: fewer tickets, faster answers."),
    (2, "Great. Then let's plan the next quarter around those two teams."),
]
# PICKUP[mic][talker] = (gain, delay in ms). Mics in a row: 1 and 2 close, 3 farther from 1.
PICKUP = [
    [(1.0, 0.0), (0.5, 4.0), (0.35, 9.0)],
    [(0.5, 4.0), (1.0, 0.0), (0.5, 5.0)],
    [(0.35, 9.0), (0.5, 5.0), (1.0, 0.0)],
]


def speak(text, voice, work):
    """One phrase from espeak-ng, resampled by sox to 48 kHz float, as a numpy array."""
    name, pitch, speed = voice
    raw = os.path.join(work, "raw.wav")
    resampled = os.path.join(work, "resampled.raw")
    subprocess.run(["espeak-ng", "-v", name, "-p", str(pitch), "-s", str(speed), "-w", raw, text], check=True)
    subprocess.run(["sox", raw, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", str(RATE),
                    resampled], check=True)
    samples = np.fromfile(resampled, dtype="<f4").astype(np.float64)
    # espeak-ng pads each phrase with silence; the turn times mark the voice itself.
    loud = np.nonzero(np.abs(samples) > 1e-3)[0]
    samples = samples[loud[0]:loud[-1] + 1]
    rms = np.sqrt(np.mean(samples ** 2))
    return samples * (10 ** (TALKER_RMS_DB / 20) / rms)


def write_wav(path, samples):
    """A 32-bit float WAV (the wave module writes integer PCM only); rows of `samples` are channels."""
    frames = np.atleast_2d(np.asarray(samples, dtype="<f4")).T
    channels = frames.shape[1]
    data = frames.tobytes()
    fmt = (3).to_bytes(2, "little") + channels.to_bytes(2, "little") + RATE.to_bytes(4, "little")
    fmt += (RATE * 4 * channels).to_bytes(4, "little") + (4 * channels).to_bytes(2, "little")
    fmt += (32).to_bytes(2, "little")
    fmt += (0).to_bytes(2, "little")  # no extension, as non-PCM formats say explicitly
    chunks = b"fmt " + len(fmt).to_bytes(4, "little") + fmt
    chunks += b"fact" + (4).to_bytes(4, "little") + len(frames).to_bytes(4, "little")
    chunks += b"data" + len(data).to_bytes(4, "little") + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + (4 + len(chunks)).to_bytes(4, "little") + b"WAVE" + chunks)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: demo_room.py OUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        spoken = [(talker, speak(text, VOICES[talker], work)) for talker, text in PHRASES]
    length = int((LEAD_IN_S + sum(len(s) / RATE + PAUSE_S for _, s in spoken) + TAIL_S) * RATE)
    talkers = np.zeros((3, length))
    turns = []
    at = int(LEAD_IN_S * RATE)
    for talker, samples in spoken:
        talkers[talker, at:at + len(samples)] = samples
        turns.append((talker + 1, at / RATE, (at + len(samples)) / RATE))
        at += len(samples) + int(PAUSE_S * RATE)

    noise = np.random.default_rng(NOISE_SEED)
    mics = noise.normal(0.0, 10 ** (NOISE_RMS_DB / 20), (3, length))
    for mic in range(3):
        for talker in range(3):
            gain, delay_ms = PICKUP[mic][talker]
            shift = int(round(delay_ms * RATE / 1000))
            mics[mic, shift:] += gain * talkers[talker, :length - shift]
        write_wav(os.path.join(out, f"mic{mic + 1}.wav"), mics[mic])
    write_wav(os.path.join(out, "mics.wav"), mics)
    for talker in range(3):
        write_wav(os.path.join(out, f"talker{talker + 1}.wav"), talkers[talker])
    with open(os.path.join(out, "turns.tsv"), "w") as f:
        f.writelines(f"{t}\t{start:.3f}\t{end:.3f}\n" for t, start, end in turns)
    with open(os.path.join(out, "pickup.tsv"), "w") as f:
        for mic in range(3):
            for talker in range(3):
                gain, delay_ms = PICKUP[mic][talker]
                f.write(f"{mic + 1}\t{talker + 1}\t{gain}\t{delay_ms}\n")


if __name__ == "__main__":
    main()
