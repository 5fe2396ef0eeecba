// Recording a session from a live mix on the test bed (PulseAudio through miniaudio, or PipeWire's
// graph): three talking mics, the files the recorder leaves, the renderer's promise that the tracks
// give the recorded mix again, and how a recording ends.
#include "engine_fixture.h"
#include "session_render.h"
#include "wav_files.h"

#include <algorithm>
#include <cmath>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr size_t kRate = 48000;

// Three mics fed from one three-channel sink, so the talkers reach every mic at once: each mic
// hears its own talker, and the others faintly.
class RecordTest : public EngineOnTestBed {
protected:
    void SetUp() override
    {
        EngineOnTestBed::SetUp();
        if (IsSkipped()) return;
        load("module-null-sink sink_name=record_feed channels=3 channel_map=aux0,aux1,aux2 rate=48000 "
             "format=float32le sink_properties=device.description=Record-Feed");
        for (int m = 0; m < 3; ++m) {
            loadMic("record_mic" + std::to_string(m + 1), "record_feed", "aux" + std::to_string(m),
                    "Record-Mic-" + std::to_string(m + 1));
        }
        awake = testbed::keepSinkAwake("record_feed");
        ASSERT_TRUE(engine->refreshDevices());
    }
    void TearDown() override
    {
        feed.stop();
        awake.stop();
        EngineOnTestBed::TearDown();
    }

    // Talkers taking turns every 2 s for `seconds`, mic m's talker loud on channel m.
    void playTalkers(size_t seconds)
    {
        const std::vector<float> speech = test_support::readWav(CORVANE_TEST_SPEECH);
        ASSERT_FALSE(speech.empty());
        const size_t frames = seconds * kRate;
        std::vector<float> channels(3 * frames);
        for (size_t n = 0; n < frames; ++n) {
            const size_t turn = (n / (2 * kRate)) % 3;
            const float voice = speech[(n + turn * 17000) % speech.size()];
            for (size_t m = 0; m < 3; ++m) channels[3 * n + m] = (m == turn ? 1.0f : 0.1f) * voice;
        }
        ASSERT_TRUE(test_support::writeWav(dir + "/talkers.wav", channels, {.channels = 3}));
        feed = testbed::Process("paplay --latency-msec=10 --device=record_feed --channel-map=aux0,aux1,aux2 '" + dir +
                                "/talkers.wav'");
    }

    MixRequest talkRequest() const
    {
        MixRequest r = request({"Record-Mic-1", "Record-Mic-2", "Record-Mic-3"});
        r.mics[1].options.alignMs = 10.0f;  // mic 2's track lags mic 1's by 480 frames
        r.mics[2].options.boostDb = 5;
        return r;
    }

    RecordingStatus waitForEnd()
    {
        waitFor([&] { return !engine->recordingStatus().recording; }, 10000ms);
        return engine->recordingStatus();
    }

    // The lag of b behind a (in frames, within ±range) where they agree best.
    static long bestLag(const std::vector<float>& a, const std::vector<float>& b, long range)
    {
        long best = 0;
        double bestScore = -1.0;
        const long length = static_cast<long>(std::min(a.size(), b.size())) - range;
        for (long lag = -range; lag <= range; ++lag) {
            double score = 0.0;
            for (long n = range; n < length; n += 3) score += double(a[static_cast<size_t>(n)]) * double(b[static_cast<size_t>(n + lag)]);
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    }

    test_support::TempFolder folder;
    std::string dir = folder.string();
    testbed::Process awake;
    testbed::Process feed;
};

// How far a render of the tracks is from the recorded mix, from `from` on.
struct Difference {
    float largest = 0.0f;
    double belowMixDb = -300.0;  // the difference's energy against the mix's
};

Difference differenceFrom(const std::vector<float>& again, const std::vector<float>& mix, size_t from)
{
    Difference d;
    double differenceEnergy = 0.0, mixEnergy = 0.0;
    for (size_t n = from; n < mix.size(); ++n) {
        const float difference = again[n] - mix[n];
        d.largest = std::max(d.largest, std::fabs(difference));
        differenceEnergy += double(difference) * double(difference);
        mixEnergy += double(mix[n]) * double(mix[n]);
    }
    if (differenceEnergy > 0.0) d.belowMixDb = 10.0 * std::log10(differenceEnergy / std::max(mixEnergy, 1e-30));
    return d;
}

// 20 s of three talking mics: three tracks, the mix and session.json, all of one length; each
// track holds its mic's speech at the delay it was mixed with; the tracks rendered again give the
// recorded mix. A recording from the mix's first block starts where the render starts, from the
// path's own starting state (a mic not primed yet is silence in its track, as in the mix): the
// same mix to the bit, on both beds. A recording joined part way finds the path's learned state
// (each mic's learned level, the leveller's loudness, the noise removal's) where the render starts
// afresh: the render meets the live mix only as that state settles (-33 to -39 dB of the mix over
// the last 10 s of 20 measured, -18 dB over the whole).
TEST_F(RecordTest, TracksAndMixOfTwentySecondsRenderAgainIntoTheMix)
{
    const struct {
        const char* name;
        bool fromTheStart;
    } cases[] = {{"from the mix's first block", true}, {"joined 1 s into the mix", false}};
    playTalkers(60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path parent = folder.path() / "Music";
        if (c.fromTheStart) {
            ASSERT_TRUE(engine->startMixingAndRecording(talkRequest(), parent)) << engineFaultText(engine->lastFault());
        } else {
            ASSERT_TRUE(engine->startMixing(talkRequest())) << engineFaultText(engine->lastFault());
            sleepMs(1000);
            ASSERT_EQ(engine->startRecording(parent), RecordingStartFault::none);
        }
        EXPECT_TRUE(engine->recordingStatus().recording);
        sleepMs(20000);
        engine->stopRecording();
        const RecordingStatus status = waitForEnd();
        ASSERT_FALSE(status.recording);
        EXPECT_EQ(status.end, RecordingEnd::asked);
        EXPECT_TRUE(engine->isMixing());
        engine->stopMixing();

        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(status.folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"1 Record-Mic-1.wav", "2 Record-Mic-2.wav", "3 Record-Mic-3.wav",
                                                   kMixFileName, kSessionFileName}));
        const std::vector<float> mix = test_support::readWav((status.folder / kMixFileName).string());
        EXPECT_NEAR(double(mix.size()) / kRate, 20.0, 1.0);
        std::vector<std::vector<float>> tracks;
        for (size_t m = 0; m < 3 && m < names.size(); ++m) {
            tracks.push_back(test_support::readWav((status.folder / names[m]).string()));
            EXPECT_EQ(tracks.back().size(), mix.size()) << names[m];
        }
        const nlohmann::json session = test_support::readSessionFile(status.folder);
        EXPECT_EQ(session["frames"].get<uint64_t>(), mix.size());
        uint64_t lost = 0;
        for (const auto& mic : session["mics"]) lost += mic["lostFrames"].get<uint64_t>() + mic["droppedFrames"].get<uint64_t>();

        // Mic 2's track is mic 1's talkers 10 ms later.
        ASSERT_EQ(tracks.size(), 3u);
        const long lag = bestLag(tracks[0], tracks[1], 1000);
        EXPECT_NEAR(static_cast<double>(lag), 480.0, kRealTimePacing ? 2.0 : 48.0);

        std::string error;
        const std::vector<float> again = test_support::renderSessionAgain(status.folder, error);
        ASSERT_GE(again.size(), mix.size()) << error;
        const Difference whole = differenceFrom(again, mix, 0);
        const Difference lastTen = differenceFrom(again, mix, mix.size() - 10 * kRate);
        std::cout << "[ figures  ] " << testbed::serverKind() << ", " << c.name << ": lost " << lost
                  << " frames; largest difference " << whole.largest << " (" << whole.belowMixDb
                  << " dB of the mix), over the last 10 s " << lastTen.largest << " (" << lastTen.belowMixDb << " dB)\n";
        if (lost > 0) continue;  // session.json says where: its counts per mic
        if (c.fromTheStart) {
            EXPECT_EQ(whole.largest, 0.0f);
        } else {
            EXPECT_LT(lastTen.belowMixDb, -20.0);
            EXPECT_LT(lastTen.belowMixDb, whole.belowMixDb - 10.0);
        }
    }
}

// Stopping the mix stops the recording, with every frame it was given; a second recording makes a
// second folder; no recording starts without a mix.
TEST_F(RecordTest, StoppingTheMixStopsTheRecordingAndEachRecordingHasItsFolder)
{
    EXPECT_EQ(engine->startRecording(folder.path()), RecordingStartFault::notMixing);
    playTalkers(10);
    std::vector<fs::path> folders;
    for (int session = 0; session < 2; ++session) {
        ASSERT_TRUE(engine->startMixing(talkRequest())) << engineFaultText(engine->lastFault());
        ASSERT_EQ(engine->startRecording(folder.path()), RecordingStartFault::none);
        sleepMs(1500);
        if (session == 0) {
            engine->stopMixing();
        } else {
            engine->stopRecording();
            waitForEnd();
            EXPECT_TRUE(engine->isMixing());
            engine->stopMixing();
        }
        const RecordingStatus status = engine->recordingStatus();
        EXPECT_FALSE(status.recording);
        EXPECT_EQ(status.end, session == 0 ? RecordingEnd::mixStopped : RecordingEnd::asked);
        const std::vector<float> mix = test_support::readWav((status.folder / kMixFileName).string());
        EXPECT_GT(mix.size(), kRate);
        EXPECT_EQ(test_support::readSessionFile(status.folder)["frames"].get<uint64_t>(), mix.size());
        folders.push_back(status.folder);
    }
    EXPECT_NE(folders[0], folders[1]);
}

// A disk that fills stops the recording with its reason; the cable keeps its mix.
TEST_F(RecordTest, ADiskThatFillsStopsTheRecordingAndTheMixGoesOn)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path disk = folder.path() / "disk";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs here";
    playTalkers(10);
    ASSERT_TRUE(engine->startMixing(talkRequest())) << engineFaultText(engine->lastFault());
    ASSERT_EQ(engine->startRecording(disk), RecordingStartFault::none);
    const RecordingStatus status = waitForEnd();
    EXPECT_FALSE(status.recording);
    EXPECT_EQ(status.end, RecordingEnd::diskFull);
    EXPECT_FALSE(test_support::readWav((status.folder / kMixFileName).string()).empty());
    EXPECT_TRUE(engine->isMixing());
    EXPECT_TRUE(waitFor([&] { return engine->mixMeters().level > 0.001f; }, 3000ms));
    engine->stopMixing();
    umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
