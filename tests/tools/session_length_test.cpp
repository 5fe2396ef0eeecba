// A session of podcast length: an hour of three talking mics recorded on the graph's path by the
// real writer thread into real files, then rendered again with session.json's command line. Prints
// the figures of the run (the writer's memory, the disk written per second of sound, the wall time
// of each side) and checks the render gives the hour's mix to the bit.
#include "graph_cycle.h"
#include "live_mix_setup.h"
#include "offline_render.h"
#include "render_options.h"
#include "session_recorder.h"
#include "synthetic_track.h"
#include "test_files.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sys/resource.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Linux gives ru_maxrss in KiB, hence the division. It is a peak that never falls, so a later
// reading shows growth only beyond the highest point reached before.
double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

TEST(SessionLength, AnHourOfThreeMicsRendersAgainIntoItsRecordedMix)
{
    // 172,800,000 frames, which is exactly 168,750 cycles of 1024, so the loop ends right on the
    // hour and the extra cycle after it follows without a gap.
    constexpr uint64_t kHourFrames = 3600ull * 48000;
    constexpr uint32_t kCycle = 1024;
    test_support::TempFolder parent;
    LiveMix mix;
    MixRequest request;
    // The second mic is delayed by 7.5 ms (360 samples) and the third boosted by 5 dB, so the
    // render matches only if session.json's command line carries both settings.
    for (int32_t i = 0; i < 3; ++i) request.mics.push_back({i, {.boostDb = i == 2 ? 5 : 0, .alignMs = i == 1 ? 7.5f : 0.0f}});
    request.outputIndex = 0;
    ASSERT_EQ(prepareLiveMix(mix, request, kGraphRingFrames), PrepareFailure::none);
    prepareGraphCycle(mix);
    SessionInfo info;
    // Must repeat the boost and alignment the mix runs with, since this is how the recorder is
    // told of them.
    for (int i = 0; i < 3; ++i) info.mics.push_back({"Mic " + std::to_string(i + 1), "id", request.mics[i].options.boostDb, request.mics[i].options.alignMs});

    // Taken once the mix is prepared, so its setup isn't counted as the recording's memory.
    const double residentBefore = peakResidentMb();
    SessionRecorder recorder;
    ASSERT_EQ(recorder.start(mix, info, parent.path()), RecordingStartFault::none);
    std::vector<std::vector<float>> cycle(3, std::vector<float>(kCycle));
    std::vector<float> out(kCycle);
    const auto liveStart = std::chrono::steady_clock::now();
    for (uint64_t position = 0; position < kHourFrames; position += kCycle) {
        for (size_t m = 0; m < 3; ++m) {
            // Samples are made from their absolute position, so the sound runs on across cycles
            // and the hour never has to be held in memory.
            for (uint32_t i = 0; i < kCycle; ++i) cycle[m][i] = roundTableSample(position + i, m, 3);
        }
        const float* inputs[] = {cycle[0].data(), cycle[1].data(), cycle[2].data()};
        runGraphCycle(mix, inputs, out.data(), {position, kCycle, 1, 0});
        // Faster than real time here: the mix waits for the writer when its rings are half full,
        // where a live mix's clock would have given the writer that time anyway.
        while (recorder.status().recording && mix.recordTap.load() != nullptr) {
            const RecordTap* tap = mix.recordTap.load();
            if (tap->mixRing.held() < tap->mixRing.capacity() / 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Stopping only asks; the audio thread lets go of the tap at its next cycle, so one more is
    // run by hand. The wait for the writer to finish its files is at most 2000 times 10 ms, or 20
    // s.
    recorder.stop();
    runGraphCycle(mix, nullptr, out.data(), {kHourFrames, kCycle, 1, 0});
    for (int i = 0; i < 2000 && recorder.status().recording; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double liveSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - liveStart).count();
    const double residentRecording = peakResidentMb();
    const RecordingStatus status = recorder.status();
    ASSERT_FALSE(status.recording);
    EXPECT_EQ(status.end, RecordingEnd::asked);
    releaseLiveMix(mix);

    uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(status.folder)) bytes += entry.file_size();
    std::ifstream in(status.folder / kSessionFileName);
    const nlohmann::json session = nlohmann::json::parse(in);
    const uint64_t frames = session["frames"].get<uint64_t>();
    // At least the hour and not exactly it, as the recording's end needn't fall on the last cycle
    // of the loop.
    EXPECT_GE(frames, kHourFrames);
    // Any frame dropped by the recorder would be missing from the tracks, and the comparison below
    // would no longer be between the same sounds.
    for (const auto& mic : session["mics"]) EXPECT_EQ(mic["recorderDroppedFrames"].get<uint64_t>(), 0u);

    std::vector<std::string> args = session["renderArguments"].get<std::vector<std::string>>();
    // The first argument is the program's own name, which the parser doesn't expect.
    args.erase(args.begin());
    RenderOptions options;
    std::string error;
    ASSERT_TRUE(parseRenderOptions(args, options, error)) << error;
    std::vector<TrackSource> tracks;
    // The command line names its inputs relative to the session's folder, so the folder is put in
    // front.
    for (const std::string& input : options.inputs) tracks.push_back({(status.folder / input).string(), {}});
    TrackReader recorded;
    ASSERT_TRUE(recorded.open({(status.folder / kMixFileName).string(), {}}, error)) << error;
    uint64_t compared = 0, differing = 0;
    float largest = 0.0f;
    std::vector<float> block(kBlockFrames);
    RenderCallbacks callbacks;
    // Reads the recorded mix in step with the render, block by block, so neither is held whole.
    // Where the render runs on past the recording, fewer frames are read and only those are
    // compared.
    callbacks.onMix = [&](const float* again, uint32_t count, std::string&) {
        uint32_t got = 0;
        std::string readError;
        if (!recorded.read(block.data(), count, got, readError)) return false;
        for (uint32_t i = 0; i < got; ++i) {
            const float difference = std::fabs(again[i] - block[i]);
            largest = std::max(largest, difference);
            // Adds one for each sample that isn't identical. A NaN difference is counted here too,
            // though std::max leaves it out of the largest.
            differing += difference != 0.0f;
        }
        compared += got;
        return true;
    };
    RenderSummary summary;
    const auto renderStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(renderMix(tracks, options.settings, callbacks, summary, error)) << error;
    const double renderSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - renderStart).count();

    const double seconds = static_cast<double>(frames) / 48000.0;
    // Three tracks and the mix as 4-byte floats at 48000 frames a second come to 768 kB per second
    // of sound, or about 2.76 GB for the hour.
    const double gigabytes = static_cast<double>(bytes) / 1e9;
    std::cout << "[ figures  ] an hour of three mics with both noise removal passes: " << seconds << " s recorded, "
              << gigabytes << " GB written (" << gigabytes * 1e6 / seconds << " kB per second of sound); "
              << "peak memory " << residentBefore << " MB before the recording, " << residentRecording
              << " MB after it; the mix and its recording took " << liveSeconds << " s, the render again "
              << renderSeconds << " s; " << compared << " frames compared, " << differing << " differ, largest difference "
              << largest << "\n";
    // Needed beside the next check: a render that ended early, or gave nothing, would show no
    // differing samples either.
    EXPECT_EQ(compared, frames);
    EXPECT_EQ(differing, 0u);
}

}  // namespace
