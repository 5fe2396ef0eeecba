// Measures a recording of the mix against the clean voices of the demo's room
// (scripts/demo_room.py): where each voice sits in it, how it got there, and how loud it is.
#pragma once

#include <string>
#include <vector>

struct Turn {
    int talker = 0;  // 1-based
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

std::vector<Turn> readTurns(const std::string& roomDir);

// The shift (in samples) at which `recording` best matches `source`: recording[n + lag] ~ source[n].
long bestLag(const std::vector<float>& recording, const std::vector<float>& source, long maxLag);

// The same within +-`search` samples of `lag`, for source[begin, end) alone: a live mix's delay moves
// a little as its buffers settle.
long bestLagNear(const std::vector<float>& recording, const std::vector<float>& source, long lag, size_t begin,
                 size_t end, long search);

// The recording moved back onto the source's time line over source[begin, end), starting from `lag`:
// the live mix's delay moves as its rate control follows the mic's clock (hundreds of ppm for a
// while), and a waveform measure over seconds would read that motion as a weaker path. The delay is
// found where the source is loud, in 1 s windows and then in 100 ms windows near that, and
// interpolated in between; 0 where no window found it, as past a jump of the delay.
// followed[n] ~ source[n] inside the span, 0 outside. `jumps`, when given, receives where the delay
// jumped by more than 1 ms between windows 50 ms apart: far more than the mix's rate correction can
// move it, so the recording itself skipped there (a sound server that played a few milliseconds of
// silence into a stream or lost some). `moved`, when given, receives how far the delay moved over
// the span (the range of its 1 s windows' delays), in samples.
std::vector<float> followDelay(const std::vector<float>& recording, const std::vector<float>& source, long lag,
                               size_t begin, size_t end, std::vector<size_t>* jumps = nullptr, long* moved = nullptr);

// Normalised correlation of source[begin, end) with recording shifted by lag.
double correlationAt(const std::vector<float>& recording, const std::vector<float>& source, long lag, size_t begin,
                     size_t end);
// The same, best within +-2 ms of lag.
double correlationNear(const std::vector<float>& recording, const std::vector<float>& source, long lag,
                       size_t begin, size_t end);

// How one voice reached the recording: the recording over source[begin, end) divided by the voice
// (a regularised deconvolution) gives one tap per mic that carried it, each at its own delay.
struct VoicePaths {
    double mainTapMs = 0.0;       // delay of the strongest tap, relative to `lag`
    double mainTapFraction = 0.0; // its share (+-0.5 ms) of the voice's energy within +-30 ms
};
VoicePaths voicePaths(const std::vector<float>& recording, const std::vector<float>& source, long lag, size_t begin,
                      size_t end);

// ITU-R BS.1770 integrated loudness (K-weighted, gated) in LUFS, or -inf for silence.
double integratedLoudness(const float* samples, size_t count);

// The longest run of exactly silent samples in [begin, end).
size_t longestSilence(const std::vector<float>& samples, size_t begin, size_t end);
