/*
 * Runs whole mixes on the test bed's sound server and checks what comes out, what the engine
 * reports and how it gets over failures. A test builds a request from device names, starts the
 * mix, lets helper processes play or record, polls the diagnostics and stops. Requests hold
 * indexes into the engine's device lists, so a newly loaded device needs a refresh before the
 * request is made. Loss tests unload a device or kill a server of their own and wait for the
 * engine to notice. The recording is compared with its source by loudness envelope, using the
 * helpers that come first.
 */
#include "engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Mean-square energy of consecutive 10 ms blocks.
std::vector<double> blockEnergy(const std::vector<float>& x)
{
    // 480 samples are 10 ms at 48 kHz. An incomplete block at the end is left out: 1000 samples
    // give 2 blocks and the last 40 are ignored.
    std::vector<double> energy(x.size() / 480, 0.0);
    for (size_t b = 0; b < energy.size(); ++b) {
        // The sums can stay unscaled, since a constant factor cancels out in the correlation.
        for (size_t i = 0; i < 480; ++i) energy[b] += double(x[b * 480 + i]) * double(x[b * 480 + i]);
    }
    return energy;
}

// Pearson correlation of two envelopes, b shifted by `lag` blocks.
double envelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b, size_t lag)
{
    // `lag` must not exceed b.size(), or the unsigned subtraction wraps round. findIn keeps to
    // this, and its lags always leave room for the whole of `a`.
    const size_t n = std::min(a.size(), b.size() - lag);
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= double(n), mb /= double(n);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = a[i] - ma, y = b[i + lag] - mb;
        ab += x * y, aa += x * x, bb += y * y;
    }
    // A flat envelope, such as pure silence, has no variance; it counts as no match instead of
    // dividing by zero. Empty input ends here as well, with both sums still 0.
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// The starting correlation of -1 is the lowest there is, so any real likeness replaces it. It also
// remains when nothing could be compared.
struct Match {
    size_t lagBlocks = 0;
    double correlation = -1.0;
};

// Where the source's 10 ms energy envelope shows up in the recording's. Envelopes, not samples:
// noise removal reshapes the waveform and the drift control stretches time by a few hundred ppm.
Match findIn(const std::vector<float>& source, const std::vector<float>& heard)
{
    const auto s = blockEnergy(source);
    const auto h = blockEnergy(heard);
    Match best;
    // Tries each place where the whole source fits: 400 blocks in a recording of 520 give lags 0
    // to 120. A recording shorter than the source gives no lag at all, and the default Match fails
    // the test's threshold.
    for (size_t lag = 0; lag + s.size() <= h.size(); ++lag) {
        const double c = envelopeCorrelation(s, h, lag);
        // Strictly greater, so the earliest of equal matches is kept.
        if (c > best.correlation) best = {lag, c};
    }
    return best;
}

class LiveMixTest : public EngineOnTestBed {
protected:
    // About four seconds of speech at 48 kHz mono.
    std::vector<float> makeSpeech(const std::string& wav)
    {
        return testbed::writeSpeech(wav, "Several microphones in one room can sound like one, when whoever "
                                         "talks is heard at full level and the others step back.");
    }

    test_support::TempFolder folder;
    // Must be declared after `folder`, because members are initialised in the order of their
    // declaration.
    std::string dir = folder.string();
};

TEST_F(LiveMixTest, SpeechIntoMicOneReachesTheCable)
{
    const std::string wav = dir + "/speech.wav";
    const std::vector<float> speech = makeSpeech(wav);
    // Guards against speech that is missing or under a second long, which would make the
    // correlation meaningless.
    ASSERT_GT(speech.size(), 48000u);

    // Recording starts before the mix and ends after it, so the recording is longer than the
    // speech, as findIn needs.
    testbed::Process recorder("parec --device=corvane_cable_output --format=float32le --rate=48000 "
                              "--channels=1 --raw --latency-msec=10 > '" + dir + "/cable.raw'");
    MixRequest r = request({"Test Mic 1", "Test Mic 2"});
    r.sound.noiseRemoval = true;
    r.sound.evenLoudness = false;  // the leveller's slow ramps would only blur the envelope comparison
    ASSERT_TRUE(engine->startMixing(r)) << engineFaultText(engine->lastFault());
    ASSERT_TRUE(engine->isMixing());
    sleepMs(300);

    // Levels and shares are momentary and fall in the pauses between words, so the highest value
    // seen is what gets checked.
    float topShare = 0.0f, topLevel = 0.0f, topMixLevel = 0.0f;
    {
        testbed::Process player("paplay --device=corvane_feed1 '" + wav + "'");
        // 48 samples are one millisecond, so 192000 samples are polled for 4000 ms.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(speech.size() / 48);
        while (std::chrono::steady_clock::now() < end) {
            const auto mics = engine->micDiagnostics();
            // Checked in each turn because mics[0] is read next, and the list is empty when
            // nothing is mixing.
            ASSERT_EQ(mics.size(), 2u);
            topShare = std::max(topShare, mics[0].share);
            topLevel = std::max(topLevel, mics[0].level);
            topMixLevel = std::max(topMixLevel, engine->mixMeters().level);
            sleepMs(20);
        }
        // A non-zero exit means the player itself failed, which tells a broken set-up from a mix
        // that lost the speech.
        EXPECT_EQ(player.wait(), 0);
    }
    // Lets the end of the speech pass through the buffers to the recorder before the mix stops.
    sleepMs(500);
    EXPECT_FALSE(engine->isDeviceLost());
    engine->stopMixing();
    // Has to end before cable.raw is read, so that the file is no longer growing.
    recorder.stop();

    // Only the first mic's feed carries the speech, so at some moment that mic should hold nearly
    // the whole mix.
    EXPECT_GT(topShare, 0.9f);
    EXPECT_GT(topLevel, 0.0f);
    EXPECT_GT(topMixLevel, 0.0f);
    // Stopping resets the meters, so nothing left over from the last block is shown while idle.
    const MixMeters after = engine->mixMeters();
    EXPECT_EQ(after.level, 0.0f);
    EXPECT_EQ(after.peak, 0.0f);
    EXPECT_EQ(after.loudnessDb, 0.0f);
    EXPECT_TRUE(engine->micDiagnostics().empty());
    EXPECT_FALSE(engine->isMixing());

    // A clean run correlates at about 0.95; chance gives about 0. Under ThreadSanitizer the slowed
    // threads leave gaps that blur the envelope (0.5 was seen), but the speech is still plain to find.
    const Match match = findIn(speech, test_support::readRawFloats(dir + "/cable.raw"));
    EXPECT_GT(match.correlation, kRealTimePacing ? 0.7 : 0.3) << "at " << match.lagBlocks * 10 << " ms";
}

// One change to a valid request and the fault it must lead to. Where a change breaks two things,
// `fault` is the one that has to be found first.
struct ValidationCase {
    const char* name;
    std::function<void(MixRequest&)> change;
    EngineFault fault;
};

TEST_F(LiveMixTest, RejectsBadRequestsInOrderAndChangesNothing)
{
    const MixRequest good = request({"Test Mic 1", "Test Mic 2"});
    // A list's size is the first index past its end, the smallest one that is too large.
    const int32_t outputs = static_cast<int32_t>(engine->outputDevices().size());
    const int32_t mics = static_cast<int32_t>(engine->captureDevices().size());
    const EngineFault noMics{.kind = EngineFaultKind::noMics};
    const EngineFault noCable{.kind = EngineFaultKind::noCableOutput};
    const EngineFault micGone{.kind = EngineFaultKind::micGone};
    const EngineFault badBoost{.kind = EngineFaultKind::badSoundChoice, .sound = SoundFault::boost};
    const EngineFault badTarget{.kind = EngineFaultKind::badSoundChoice, .sound = SoundFault::loudnessTarget};
    // The cases with two mistakes fix the order of the checks: no mics, then the output, then the
    // mic indexes, then the boost, then the loudness target. "mic gone, output bad", for one, must
    // report the output.
    const std::vector<ValidationCase> cases{
        {"no mic, bad output too", [](MixRequest& r) { r.mics.clear(); r.outputIndex = -1; }, noMics},
        {"output -1", [](MixRequest& r) { r.outputIndex = -1; }, noCable},
        {"output past the end", [&](MixRequest& r) { r.outputIndex = outputs; }, noCable},
        {"mic gone, output bad", [&](MixRequest& r) { r.mics[1].deviceIndex = mics; r.outputIndex = outputs; },
         noCable},
        {"mic gone", [&](MixRequest& r) { r.mics[1].deviceIndex = mics; }, micGone},
        {"negative mic", [](MixRequest& r) { r.mics[0].deviceIndex = -1; }, micGone},
        {"boost 7", [](MixRequest& r) { r.mics[0].options.boostDb = 7; }, badBoost},
        {"boost -5", [](MixRequest& r) { r.mics[1].options.boostDb = -5; }, badBoost},
        {"boost 35", [](MixRequest& r) { r.mics[0].options.boostDb = 35; }, badBoost},
        {"bad boost, bad target", [](MixRequest& r) { r.mics[0].options.boostDb = 35; r.sound.loudnessTargetDb = -15; },
         badBoost},
        {"target -15", [](MixRequest& r) { r.sound.loudnessTargetDb = -15; }, badTarget},
        {"target -12", [](MixRequest& r) { r.sound.loudnessTargetDb = -12; }, badTarget},
        {"target -22", [](MixRequest& r) { r.sound.loudnessTargetDb = -22; }, badTarget},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy, so changes don't pile up.
        MixRequest r = good;
        c.change(r);
        EXPECT_FALSE(engine->startMixing(r));
        // The whole fault is compared, so `sound` has to name the right setting as well.
        EXPECT_EQ(engine->lastFault(), c.fault) << engineFaultText(engine->lastFault());
        EXPECT_FALSE(engine->isMixing());
        EXPECT_TRUE(engine->micDiagnostics().empty());
    }

    // A second start leaves the first mix running.
    ASSERT_TRUE(engine->startMixing(good)) << engineFaultText(engine->lastFault());
    // A successful start clears the fault left by the last rejected case.
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::none);
    MixRequest another = good;
    // One mic where the running mix has two, so the count of 2 below shows that the first mix
    // wasn't replaced.
    another.mics = {good.mics[0]};
    EXPECT_FALSE(engine->startMixing(another));
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::alreadyMixing);
    EXPECT_TRUE(engine->isMixing());
    EXPECT_EQ(engine->micDiagnostics().size(), 2u);
    // Sound arrives on its own time after the start, so the buffer is polled rather than read
    // once.
    EXPECT_TRUE(waitFor([&] { return engine->micDiagnostics()[0].bufferMs > 0.0f; }, 1000ms));
    engine->stopMixing();
}

TEST_F(LiveMixTest, ADeviceThatVanishedAfterTheRefreshIsReported)
{
    const int micModule = load("module-remap-source master=corvane_feed2.monitor source_name=vanishing_mic "
                               "source_properties=device.description=Vanishing-Mic");
    const int cableModule = load("module-null-sink sink_name=vanishing_cable rate=48000 "
                                 "sink_properties=device.description=CABLE-Vanishing");
    ASSERT_TRUE(engine->refreshDevices());
    const MixRequest toMic = request({"Test Mic 1", "Vanishing-Mic"});
    const MixRequest toCable = request({"Test Mic 1"}, "CABLE-Vanishing");
    ASSERT_GE(toMic.mics[1].deviceIndex, 0);
    ASSERT_GE(toCable.outputIndex, 0);
    // No refresh follows, so the indexes still fit the engine's lists and pass validation. The
    // failure therefore has to come from opening the device.
    unload(micModule);
    unload(cableModule);

    EXPECT_FALSE(engine->startMixing(toMic));
    // `micIndex` is the mic's place in the request, counted from 0, not its index in the device
    // list.
    EXPECT_EQ(engine->lastFault(), (EngineFault{.kind = EngineFaultKind::micOpenFailed, .micIndex = 1}));
    EXPECT_FALSE(engine->isMixing());
    EXPECT_TRUE(engine->micDiagnostics().empty());
    // A mic that can't be opened mustn't leave the output open.
    EXPECT_FALSE(engine->devices.output.initialised);

    // The mic in this request still exists, so it is the output that fails to open.
    EXPECT_FALSE(engine->startMixing(toCable));
    EXPECT_EQ(engine->lastFault().kind, EngineFaultKind::cableOpenFailed);
    EXPECT_FALSE(engine->isMixing());
    EXPECT_TRUE(engine->micDiagnostics().empty());

    // A failed start leaves nothing behind that stops the next one.
    ASSERT_TRUE(engine->refreshDevices());
    EXPECT_TRUE(engine->startMixing(request({"Test Mic 1"}))) << engineFaultText(engine->lastFault());
    engine->stopMixing();
}

TEST_F(LiveMixTest, ALostDeviceIsNoticedWithinASecond)
{
    // Both devices are loaded anew in each round but only one is unloaded during the mix, so a
    // loss is tested on the capture side and on the output side.
    for (const bool viaMic : {true, false}) {
        SCOPED_TRACE(viaMic ? "mic unloaded" : "cable unloaded");
        const int micModule = load("module-remap-source master=corvane_feed3.monitor source_name=doomed_mic "
                                   "source_properties=device.description=Doomed-Mic");
        const int cableModule = load("module-null-sink sink_name=doomed_cable rate=48000 "
                                     "sink_properties=device.description=CABLE-Doomed");
        testbed::Process awake = testbed::keepSinkAwake("doomed_cable");
        ASSERT_TRUE(engine->refreshDevices());
        ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Doomed-Mic"}, "CABLE-Doomed")))
            << engineFaultText(engine->lastFault());
        sleepMs(500);
        ASSERT_FALSE(engine->isDeviceLost());

        unload(viaMic ? micModule : cableModule);
        EXPECT_TRUE(waitFor([&] { return engine->isDeviceLost(); }, 1000ms));
        EXPECT_TRUE(engine->isMixing());  // the engine stops nothing by itself
        engine->stopMixing();
        EXPECT_FALSE(engine->isMixing());
        EXPECT_TRUE(engine->isDeviceLost());  // until the next successful start
        awake.stop();

        // Loops over a copy, so its iterators stay valid whatever unload() does to `modules`. The
        // devices must be gone before the next round loads the same names again.
        for (int index : std::vector<int>(modules)) unload(index);
        ASSERT_TRUE(engine->refreshDevices());
        ASSERT_TRUE(engine->startMixing(request({"Test Mic 1"}))) << engineFaultText(engine->lastFault());
        EXPECT_FALSE(engine->isDeviceLost());
        engine->stopMixing();
    }
}

TEST_F(LiveMixTest, ADeadServerIsALostDevice)
{
    testbed::OwnServer server;  // killed here, so not the one the other tests share
    ASSERT_TRUE(server.running());
    // Created after the test's own server is up, so that this is the server it uses rather than
    // the shared one.
    engine = AudioEngine::create();
    ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Test Mic 2"}))) << engineFaultText(engine->lastFault());
    sleepMs(500);
    ASSERT_FALSE(engine->isDeviceLost());

    server.kill();
    EXPECT_TRUE(waitFor([&] { return engine->isDeviceLost(); }, 1000ms));
    engine->stopMixing();  // returns: every device is stopped before it is uninitialised
    EXPECT_FALSE(engine->isMixing());
    EXPECT_TRUE(engine->isDeviceLost());

    ASSERT_TRUE(server.restart());
    // A new engine is used after the restart here; the next test covers keeping the old one.
    engine = AudioEngine::create();
    ASSERT_TRUE(engine->startMixing(request({"Test Mic 1"}))) << engineFaultText(engine->lastFault());
    EXPECT_FALSE(engine->isDeviceLost());
    engine->stopMixing();
}

// A program waiting for its devices keeps its engine: after the server came back the same engine
// lists them again, on the same back end and with the same ids, and mixes on them. While the server
// is down no other back end (the null one) takes over, and each refresh counts once.
TEST_F(LiveMixTest, TheSameEngineListsAndMixesAgainOnceTheServerIsBack)
{
    testbed::OwnServer server;
    ASSERT_TRUE(server.running());
    engine = AudioEngine::create();
    const std::string backend = engine->backendName();
    const std::vector<DeviceInfo> mics = engine->captureDevices();
    ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Test Mic 2"}))) << engineFaultText(engine->lastFault());
    sleepMs(500);  // past the first callbacks, so the watchdog's shorter limit holds
    server.kill();
    ASSERT_TRUE(waitFor([&] { return engine->isDeviceLost(); }, 1000ms));
    engine->stopMixing();

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE("refresh " + std::to_string(attempt) + " while the server is down");
        // A refresh has to be counted even if it fails, so the count is compared and not the
        // result.
        const uint64_t before = engine->refreshCount();
        const bool listed = engine->refreshDevices();
        EXPECT_EQ(engine->refreshCount(), before + 1);
        // Failing, or listing no mics, is allowed while the server is down. What must not happen
        // is a successful refresh that lists mics under another back end's name, as the null back
        // end's single capture device would be.
        EXPECT_FALSE(listed && !engine->captureDevices().empty() && engine->backendName() != backend)
            << "another back end took over: " << engine->backendName();
        EXPECT_FALSE(engine->startMixing(request({"Test Mic 1"})));
    }

    ASSERT_TRUE(server.restart());
    ASSERT_TRUE(engine->refreshDevices()) << engineFaultText(engine->lastFault());
    EXPECT_EQ(engine->backendName(), backend);
    // The size is checked first because the loop reads both lists by the same index.
    ASSERT_EQ(engine->captureDevices().size(), mics.size());
    for (size_t i = 0; i < mics.size(); ++i) EXPECT_EQ(engine->captureDevices()[i].id, mics[i].id) << mics[i].name;
    ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Test Mic 2"}))) << engineFaultText(engine->lastFault());
    sleepMs(3500);  // past the watchdog's first-callback limit: the devices deliver
    EXPECT_FALSE(engine->isDeviceLost());
    engine->stopMixing();
}

TEST_F(LiveMixTest, StoppingIsNeverALoss)
{
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Test Mic 2", "Test Mic 3"})))
            << engineFaultText(engine->lastFault());
        EXPECT_EQ(engine->micDiagnostics().size(), 3u);
        // Waits 0, 100 and 200 ms, so the mix is stopped right at its start as well as when it has
        // been running for a while.
        sleepMs(100 * round);
        engine->stopMixing();
        EXPECT_FALSE(engine->isDeviceLost());
        EXPECT_FALSE(engine->isMixing());
    }
    engine->stopMixing();  // while idle: nothing happens
    EXPECT_FALSE(engine->isMixing());
    EXPECT_TRUE(engine->micDiagnostics().empty());
}

// A busy machine must not make the mix late: its threads are scheduled ahead of ordinary ones
// wherever this process may ask for that, and the mix starts all the same where it may not.
TEST_F(LiveMixTest, AudioThreadsRunAheadOfOrdinaryOnesWhereAllowed)
{
    bool allowed = false;
    // The attempt is made on a thread of its own, so the test's thread keeps its ordinary
    // scheduling if it succeeds. The join makes `allowed` ready to read.
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    SCOPED_TRACE(allowed ? "real-time scheduling allowed" : "real-time scheduling refused");

    ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Test Mic 2"}))) << engineFaultText(engine->lastFault());
    if (engine->backend == AudioBackendKind::pipewire) {
        // One thread runs the whole mix there: the graph's, which says so at its first cycle.
        ASSERT_TRUE(waitFor([&] { return engine->pathDiagnostics().cycleFrames > 0; }, std::chrono::seconds(3)));
        // Compared both ways: real-time where it is allowed, and reported as not real-time where
        // it is refused.
        EXPECT_EQ(engine->pathDiagnostics().realtime, allowed);
        EXPECT_TRUE(engine->isMixing());
        return;
    }
    // With miniaudio each device has its own thread, so the output and every mic are checked one
    // by one.
    std::vector<ma_device*> devices{&engine->devices.output.device};
    for (auto& mic : engine->devices.mics) devices.push_back(&mic->device);
    for (ma_device* device : devices) {
        int policy = -1;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(static_cast<pthread_t>(device->thread), &policy, &param), 0);
        // Linux may report the reset-on-fork flag combined with the policy, so it is masked out
        // before comparing with SCHED_FIFO.
        EXPECT_EQ((policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO, allowed) << "policy " << policy;
    }
    EXPECT_TRUE(engine->isMixing());
}

TEST_F(LiveMixTest, DestroyWhileMixingTearsDown)
{
    ASSERT_TRUE(engine->startMixing(request({"Test Mic 1", "Test Mic 2"}))) << engineFaultText(engine->lastFault());
    sleepMs(100);
    // The engine is destroyed without stopMixing(), so its destructor has to end the running mix.
    // The new engine then starts on the same mic and cable.
    engine.reset();
    engine = AudioEngine::create();
    EXPECT_TRUE(engine->startMixing(request({"Test Mic 1"}))) << engineFaultText(engine->lastFault());
}

}  // namespace
