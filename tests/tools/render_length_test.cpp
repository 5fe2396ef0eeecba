// The renderer at podcast length. Noise removal is off: an hour of three mics with it would take
// minutes of CI time, and it holds its state in fixed buffers sized at the start like the rest.
#include "loudness_limiter.h"
#include "offline_render.h"
#include "synthetic_track.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/resource.h>

namespace {

std::vector<TrackSource> roundTable(uint64_t frames)
{
    std::vector<TrackSource> tracks;
    for (size_t mic = 0; mic < 3; ++mic) {
        tracks.push_back(syntheticTrack("mic" + std::to_string(mic + 1), frames,
                                        [mic](uint64_t n) { return roundTableSample(n, mic, 3); }));
    }
    return tracks;
}

double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Held whole, an hour of one mic is 691 MB of float; streamed, the render needs its fixed state
// (rings, mixer, decoders, loudness histogram), well under 1 MB. With the process's own baseline
// (code, test framework, allocator: about 5 MB) and the 4 MB of the 20 s mix kept for comparison,
// the peak is under 10 MB: 32 MB is a bound only a leak or a track held whole would break, and the
// hour may add no more than allocator noise to the 20 s render's peak.
TEST(RenderLength, AnHourOfThreeMicsKeepsMemoryFlatAndStartsAsItsPrefixDoes)
{
    constexpr uint64_t kPrefixFrames = 20 * 48000;
    constexpr uint64_t kHourFrames = 3600ull * 48000;
    RenderSettings settings;
    settings.sound.noiseRemoval = settings.sound.mixNoiseRemoval = false;

    std::vector<float> prefixMix;
    prefixMix.reserve(kPrefixFrames + 4800);
    RenderCallbacks prefixCallbacks;
    prefixCallbacks.onMix = [&](const float* block, uint32_t frames, std::string&) {
        prefixMix.insert(prefixMix.end(), block, block + frames);
        return true;
    };
    RenderSummary summary;
    std::string error;
    ASSERT_TRUE(renderMix(roundTable(kPrefixFrames), settings, prefixCallbacks, summary, error)) << error;
    prefixMix.resize(kPrefixFrames);  // past it the short tracks have ended
    const double prefixPeakMb = peakResidentMb();

    uint64_t frame = 0;
    uint64_t firstDifference = kPrefixFrames;
    RenderCallbacks hourCallbacks;
    hourCallbacks.onMix = [&](const float* block, uint32_t frames, std::string&) {
        for (uint32_t i = 0; i < frames; ++i, ++frame) {
            if (frame < firstDifference && std::memcmp(&block[i], &prefixMix[frame], sizeof(float)) != 0) {
                firstDifference = frame;
            }
        }
        return true;
    };
    ASSERT_TRUE(renderMix(roundTable(kHourFrames), settings, hourCallbacks, summary, error)) << error;
    const double hourPeakMb = peakResidentMb();

    EXPECT_EQ(firstDifference, kPrefixFrames) << "the hour's mix differs from the short render's at that frame";
    // On exact clocks the tracks are read with no buffer: the mix lasts as long as they do and the
    // limiter's look-ahead, in whole blocks.
    EXPECT_EQ(summary.mixFrames, (kHourFrames + kLimiterWindow - 1 + 479) / 480 * 480);
    for (size_t mic = 0; mic < 3; ++mic) {
        EXPECT_GT(summary.mics[mic].dominantBlocks, 60000u);
        EXPECT_EQ(summary.mics[mic].lostFrames + summary.mics[mic].droppedFrames + summary.mics[mic].underruns, 0u);
    }
    RecordProperty("prefix_peak_mb", std::to_string(prefixPeakMb));
    RecordProperty("hour_peak_mb", std::to_string(hourPeakMb));
    EXPECT_LT(hourPeakMb, 32.0);
    EXPECT_LT(hourPeakMb - prefixPeakMb, 4.0);
}

}  // namespace
