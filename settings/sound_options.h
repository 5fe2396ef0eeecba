// The mix's choices: the four sound switches and the loudness target, each mic's boost and
// alignment delay, their defaults, the values they may take and the one check of those values. The
// settings file, the settings view, the live mix and corvane-render all hold these structures, so a
// new choice is added here once (then given its words in the view and its key in the file).
// Header only and free of the rest of the program: every folder may include it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// [SECTION] The allowed values

inline constexpr std::array<int32_t, 7> kBoostsDb = {0, 5, 10, 15, 20, 25, 30};
inline constexpr std::array<int32_t, 4> kLoudnessTargetsDb = {-14, -16, -18, -20};
// The longest alignment delay: the rings are sized for it, and Auto-Align looks no further.
inline constexpr float kMaxAlignMs = 30.0f;

// [SECTION] The choices

// The whole mix's choices, with the program's defaults.
struct SoundOptions {
    bool noiseRemoval = true;        // one Denoiser per mic; its voice probability guides the automixer
    bool mixNoiseRemoval = true;     // one more Denoiser on the finished mix
    bool balanceVoices = true;       // quiet and loud talkers brought to one level
    bool evenLoudness = true;        // the mix levelled to loudnessTargetDb
    int32_t loudnessTargetDb = -16;  // one of kLoudnessTargetsDb

    bool operator==(const SoundOptions&) const = default;
};

// One mic's choices.
struct MicOptions {
    int32_t boostDb = 0;   // one of kBoostsDb
    float alignMs = 0.0f;  // 0 to kMaxAlignMs, set by Auto-Align

    bool operator==(const MicOptions&) const = default;
};

// [SECTION] The check

// Wide enough for a number as a file or a command line gives it, before it is narrowed.
constexpr bool isAllowedBoostDb(int64_t db)
{
    return std::find(kBoostsDb.begin(), kBoostsDb.end(), db) != kBoostsDb.end();
}

constexpr bool isAllowedLoudnessTargetDb(int64_t db)
{
    return std::find(kLoudnessTargetsDb.begin(), kLoudnessTargetsDb.end(), db) != kLoudnessTargetsDb.end();
}

// NaN is not allowed.
constexpr bool isAllowedAlignMs(double ms) { return ms >= 0.0 && ms <= static_cast<double>(kMaxAlignMs); }

// What a mix's choices get wrong, for the caller to put into words.
enum class SoundFault { none, boost, loudnessTarget };

// The first choice outside its allowed values: the mics' boosts in order, then the target. `mics` is
// any list of structures that hold their MicOptions as `options` (a saved input, a row, a mix's mic).
// A mix refuses these; an alignment delay is never refused but held to 0..kMaxAlignMs where it is
// applied, as Auto-Align's own are.
template <typename Mics>
constexpr SoundFault soundFault(const SoundOptions& sound, const Mics& mics)
{
    for (const auto& mic : mics) {
        if (!isAllowedBoostDb(mic.options.boostDb)) return SoundFault::boost;
    }
    if (!isAllowedLoudnessTargetDb(sound.loudnessTargetDb)) return SoundFault::loudnessTarget;
    return SoundFault::none;
}
