// Recording a session on the graph's path (the PipeWire back end's cycles, run here without a
// server): the tracks and mix the recorder writes, the renderer's promise that the tracks with
// session.json's command line give the recorded mix again, and how a recording ends when its disk
// fails it. The beds' tests are in tests/audio/record_test.cpp.
#include "graph_cycle.h"
#include "live_mix_setup.h"
#include "offline_render.h"
#include "record_tap.h"
#include "session_recorder.h"
#include "session_render.h"
#include "test_files.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <numeric>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 48000;

// Three talkers, each one mostly on its own mic and faintly on the others, taking turns.
struct Room {
    std::vector<std::vector<float>> mics;

    explicit Room(uint64_t frames)
    {
        const std::vector<float> speech = readSpeech();
        mics.assign(3, std::vector<float>(frames, 0.0f));
        const auto background = noise(frames * 3, 0.002f, 7);
        for (uint64_t n = 0; n < frames; ++n) {
            const uint64_t turn = (n / (2 * kRate)) % 3;  // a talker every 2 s
            const float voice = speech.empty() ? 0.2f * std::sin(0.03f * float(n)) : speech[n % speech.size()];
            for (size_t m = 0; m < 3; ++m) {
                mics[m][n] = (m == turn ? 1.0f : 0.1f) * voice + background[n * 3 + m];
            }
        }
    }

    static std::vector<float> readSpeech()
    {
        TrackReader reader;
        std::string error;
        std::vector<float> speech;
        if (!reader.open({CORVANE_TEST_SPEECH, {}}, error)) return speech;
        std::vector<float> block(4800);
        uint32_t got = 0;
        while (reader.read(block.data(), 4800, got, error) && got > 0) speech.insert(speech.end(), block.begin(), block.begin() + got);
        return speech;
    }
};

// A live mix in a graph's cycles, fed from the room; the cable's frames are kept.
struct GraphMix {
    LiveMix mix;
    MixRequest request;
    std::vector<float> cable;
    uint64_t position = 0;

    GraphMix(const std::vector<MicOptions>& mics, const SoundOptions& sound)
    {
        for (size_t i = 0; i < mics.size(); ++i) request.mics.push_back({static_cast<int32_t>(i), mics[i]});
        request.outputIndex = 0;
        request.sound = sound;
        EXPECT_EQ(prepareLiveMix(mix, request, kGraphRingFrames), PrepareFailure::none);
        prepareGraphCycle(mix);
    }
    ~GraphMix() { releaseLiveMix(mix); }

    SessionInfo info() const
    {
        SessionInfo session;
        for (size_t i = 0; i < request.mics.size(); ++i) {
            session.mics.push_back({"Mic/" + std::to_string(i + 1) + " \"desk\"", "id" + std::to_string(i),
                                    request.mics[i].options.boostDb, request.mics[i].options.alignMs});
        }
        session.sound = request.sound;
        session.backendName = "test";
        return session;
    }

    // `missingMic`'s port brings no buffer for the cycles that start in [missingFrom, missingTo).
    size_t missingMic = SIZE_MAX;
    uint64_t missingFrom = 0, missingTo = 0;

    void cycle(const Room& room, uint32_t frames)
    {
        std::vector<const float*> inputs;
        std::vector<std::vector<float>> held(room.mics.size(), std::vector<float>(frames, 0.0f));
        for (size_t m = 0; m < room.mics.size(); ++m) {
            for (uint32_t i = 0; i < frames; ++i) {
                const uint64_t n = position + i;
                held[m][i] = n < room.mics[m].size() ? room.mics[m][n] : 0.0f;
            }
            const bool missing = m == missingMic && position >= missingFrom && position < missingTo;
            inputs.push_back(missing ? nullptr : held[m].data());
        }
        std::vector<float> out(frames);
        runGraphCycle(mix, inputs.data(), out.data(), {position, frames, 1, 0});
        cable.insert(cable.end(), out.begin(), out.end());
        position += frames;
    }
};

std::vector<float> readWav(const fs::path& path)
{
    TrackReader reader;
    std::string error;
    std::vector<float> samples;
    EXPECT_TRUE(reader.open({path.string(), {}}, error)) << error;
    std::vector<float> block(48000);
    uint32_t got = 0;
    while (reader.read(block.data(), 48000, got, error) && got > 0) samples.insert(samples.end(), block.begin(), block.begin() + got);
    return samples;
}

// Waits for the writer to end (it ends by itself once the audio thread has let go of the tap).
RecordingStatus waitForEnd(SessionRecorder& recorder)
{
    for (int i = 0; i < 1000 && recorder.status().recording; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return recorder.status();
}

float largestDifference(const std::vector<float>& a, const std::vector<float>& b, size_t count)
{
    float largest = 0.0f;
    for (size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// [SECTION] The promise

// 20 s of three talking mics recorded from the mix's first block, in cycles of the sizes a graph
// runs: each track is its mic as the mix read it (boosted, delayed by its alignment and the two
// samples the interpolator looks ahead), the mix is the cable's frames after the output's lead, and
// the tracks rendered again with session.json's command line give the mix again to the last bit.
TEST(SessionRecording, TracksRenderAgainIntoTheRecordedMixExactly)
{
    const Room room(20 * kRate);
    const struct {
        const char* name;
        uint32_t cycleFrames;
        SoundOptions sound;
    } cases[] = {
        {"cycles of 1024, every option on", 1024, {}},
        {"cycles of 480, no mix noise pass, target -20", 480, {true, false, true, true, -20}},
    };
    const std::vector<MicOptions> mics = {{0, 0.0f}, {10, 5.0f}, {5, 12.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempFolder parent;
        GraphMix live(mics, c.sound);
        SessionRecorder recorder;
        ASSERT_EQ(recorder.start(live.mix, live.info(), parent.path()), RecordingStartFault::none);
        while (live.position < room.mics[0].size()) live.cycle(room, c.cycleFrames);
        recorder.stop();
        live.cycle(room, c.cycleFrames);  // the audio thread lets go at its next call
        const RecordingStatus status = waitForEnd(recorder);
        EXPECT_EQ(status.end, RecordingEnd::asked);
        const fs::path folder = status.folder;
        ASSERT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(folder.parent_path(), parent.path());
        EXPECT_EQ(folder.filename().string().rfind("Corvane ", 0), 0u) << folder;

        const std::vector<float> mix = readWav(folder / kMixFileName);
        ASSERT_GE(mix.size(), room.mics[0].size());
        EXPECT_EQ(mix.size() % kBlockFrames, 0u);
        const nlohmann::json session = test_support::readSessionFile(folder);
        EXPECT_TRUE(session["complete"].get<bool>());
        EXPECT_EQ(session["frames"].get<uint64_t>(), mix.size());
        ASSERT_EQ(session["mics"].size(), 3u);
        for (size_t m = 0; m < 3; ++m) {
            SCOPED_TRACE(m);
            const nlohmann::json& entry = session["mics"][m];
            EXPECT_EQ(entry["boostDb"].get<int>(), mics[m].boostDb);
            EXPECT_FLOAT_EQ(entry["alignMs"].get<float>(), mics[m].alignMs);
            EXPECT_EQ(entry["lostFrames"].get<uint64_t>(), 0u);
            EXPECT_EQ(entry["recorderDroppedFrames"].get<uint64_t>(), 0u);
            const std::string trackName = entry["track"].get<std::string>();
            EXPECT_EQ(trackName, trackFileName(m, live.info().mics[m].name));
            EXPECT_EQ(trackName.find('/'), std::string::npos);
            const std::vector<float> track = readWav(folder / trackName);
            ASSERT_EQ(track.size(), mix.size());
            const float gain = boostGainForDb(mics[m].boostDb);
            const size_t delay = kGraphReadDelayFrames + static_cast<size_t>(std::lround(mics[m].alignMs * 48.0f));
            size_t wrong = 0;
            for (size_t n = 0; n < room.mics[m].size(); ++n) {
                const float expected = n < delay ? 0.0f : gain * room.mics[m][n - delay];
                wrong += track[n] != expected;
            }
            EXPECT_EQ(wrong, 0u) << "samples not at the mic's place";
        }

        // The cable played the same frames after the lead the cycle size needs.
        const uint32_t lead = graphLeadFrames(std::gcd(kBlockFrames, c.cycleFrames));
        ASSERT_GE(live.cable.size(), lead + room.mics[0].size());
        const std::vector<float> cable(live.cable.begin() + lead, live.cable.begin() + lead + room.mics[0].size());
        EXPECT_EQ(largestDifference(cable, mix, cable.size()), 0.0f);

        std::string error;
        const std::vector<float> again = test_support::renderSessionAgain(folder, error);
        ASSERT_GE(again.size(), mix.size()) << error;
        EXPECT_EQ(largestDifference(again, mix, mix.size()), 0.0f);
    }
}

// A mic whose port brings no buffer for half a second: session.json says where and how much, its
// track and the mix hold the silence the mix heard, and the render still gives the mix exactly.
TEST(SessionRecording, ASessionWithLossesSaysWhereAndStillRendersAgain)
{
    const Room room(6 * kRate);
    GraphMix live({{}, {}, {}}, {});
    live.missingMic = 1;
    live.missingFrom = 2 * kRate;
    live.missingTo = 2 * kRate + kRate / 2;
    test_support::TempFolder parent;
    SessionRecorder recorder;
    ASSERT_EQ(recorder.start(live.mix, live.info(), parent.path()), RecordingStartFault::none);
    while (live.position < room.mics[0].size()) live.cycle(room, 1024);
    recorder.mixStopped(live.mix);
    const RecordingStatus status = recorder.status();
    const nlohmann::json session = test_support::readSessionFile(status.folder);
    const uint64_t lost = session["mics"][1]["lostFrames"].get<uint64_t>();
    EXPECT_GE(lost, kRate / 2);
    uint64_t listed = 0;
    for (const auto& loss : session["losses"]) {
        EXPECT_EQ(loss["mic"].get<int>(), 2);
        EXPECT_GE(loss["atSeconds"].get<double>(), 1.99);
        EXPECT_LT(loss["atSeconds"].get<double>(), 2.6);
        listed += loss["frames"].get<uint64_t>();
    }
    EXPECT_EQ(listed, lost);
    EXPECT_EQ(session["lossesNotListed"].get<uint64_t>(), 0u);
    EXPECT_EQ(session["mics"][0]["lostFrames"].get<uint64_t>(), 0u);
    std::string error;
    const std::vector<float> mix = readWav(status.folder / kMixFileName);
    const std::vector<float> again = test_support::renderSessionAgain(status.folder, error);
    ASSERT_GE(again.size(), mix.size()) << error;
    EXPECT_EQ(largestDifference(again, mix, mix.size()), 0.0f);
}

// Recording changes nothing the cable hears.
TEST(SessionRecording, TheCableHearsTheSameMixWhetherOrNotItRecords)
{
    const Room room(4 * kRate);
    GraphMix plain({{}, {}, {}}, {});
    GraphMix recorded({{}, {}, {}}, {});
    test_support::TempFolder parent;
    SessionRecorder recorder;
    while (plain.position < room.mics[0].size()) {
        if (plain.position == 2 * 1024 * 47) {
            ASSERT_EQ(recorder.start(recorded.mix, recorded.info(), parent.path()), RecordingStartFault::none);
        }
        plain.cycle(room, 1024);
        recorded.cycle(room, 1024);
    }
    recorder.mixStopped(recorded.mix);
    EXPECT_EQ(recorder.status().end, RecordingEnd::mixStopped);
    EXPECT_EQ(plain.cable, recorded.cable);
}

// [SECTION] Starting, stopping and the disk

// A second session makes a second folder; a parent that can't be made is told; the mix stopping
// ends a session with every frame it was given, and one that never stops isn't left running.
TEST(SessionRecording, EachSessionHasItsFolderAndEndsWithTheMix)
{
    const Room room(kRate);
    test_support::TempFolder parent;
    GraphMix live({{}, {}}, {});
    SessionRecorder recorder;
    std::vector<fs::path> folders;
    for (int session = 0; session < 2; ++session) {
        ASSERT_EQ(recorder.start(live.mix, live.info(), parent.path()), RecordingStartFault::none);
        EXPECT_EQ(recorder.start(live.mix, live.info(), parent.path()), RecordingStartFault::alreadyRecording);
        for (int i = 0; i < 20; ++i) live.cycle(room, 480);
        recorder.mixStopped(live.mix);
        const RecordingStatus status = recorder.status();
        EXPECT_FALSE(status.recording);
        EXPECT_EQ(status.end, RecordingEnd::mixStopped);
        EXPECT_DOUBLE_EQ(status.seconds, 20 * 480.0 / kRate);
        EXPECT_EQ(readWav(status.folder / kMixFileName).size(), 20u * 480u);
        folders.push_back(status.folder);
    }
    EXPECT_NE(folders[0], folders[1]);

    const fs::path notAFolder = parent.path() / "a file";
    std::ofstream(notAFolder) << "x";
    EXPECT_EQ(recorder.start(live.mix, live.info(), notAFolder / "sessions"), RecordingStartFault::folderFailed);
    EXPECT_EQ(recorder.start(live.mix, live.info(), {}), RecordingStartFault::noFolder);
    EXPECT_FALSE(recorder.status().recording);
}

// Rings too small for the writer's pace overflow: the recording ends, lined up, and says how
// much it dropped; the mix goes on.
TEST(SessionRecording, RingsThatOverflowEndTheRecordingAndCountTheDrop)
{
    const Room room(4 * kRate);
    test_support::TempFolder parent;
    GraphMix live({{}, {}, {}}, {});
    SessionRecorder recorder;
    ASSERT_EQ(recorder.start(live.mix, live.info(), parent.path(), 2048), RecordingStartFault::none);
    // Far faster than real time: the writer, which drains every 50 ms, can't keep up. The mix goes
    // on until the writer has ended the recording (the audio thread answers at its next call).
    for (int i = 0; i < 100000 && (live.position < room.mics[0].size() || recorder.status().recording); ++i) {
        live.cycle(room, 1024);
        if (live.position >= room.mics[0].size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const RecordingStatus status = recorder.status();
    EXPECT_EQ(status.end, RecordingEnd::diskTooSlow);
    const nlohmann::json session = test_support::readSessionFile(status.folder);
    const uint64_t dropped = session["mics"][0]["recorderDroppedFrames"].get<uint64_t>();
    EXPECT_GT(dropped, 0u);
    EXPECT_TRUE(session.contains("endedEarlyAtSeconds"));
    const size_t frames = readWav(status.folder / kMixFileName).size();
    for (size_t m = 0; m < 3; ++m) EXPECT_EQ(readWav(status.folder / trackFileName(m, live.info().mics[m].name)).size(), frames);
    EXPECT_GE(live.cable.size(), room.mics[0].size());
}

}  // namespace
