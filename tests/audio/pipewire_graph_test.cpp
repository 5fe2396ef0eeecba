// The native PipeWire back end against the PipeWire test bed's daemon: its device list, a mic that
// comes and goes, a start that can't find its devices, a live mix of real mics linked into the cable
// and heard there (a mic of two channels as their average), and a linked mic or the daemon itself
// going while the mix runs. Skipped on any other test bed.
#include "audio_backend.h"
#include "graph_cycle.h"
#include "live_mix_setup.h"
#include "pipewire_graph.h"
#include "shell.h"
#include "test_support_posix.h"
#include "testbed.h"
#include "wav_files.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kSampleRateHz = 48000.0;

bool listed(const std::vector<GraphDevice>& devices, const std::string& name, const std::string& nodeName)
{
    return std::ranges::any_of(devices, [&](const GraphDevice& d) { return d.name == name && d.nodeName == nodeName; });
}

int indexOfNode(const std::vector<GraphDevice>& devices, const std::string& nodeName)
{
    const auto found = std::ranges::find(devices, nodeName, &GraphDevice::nodeName);
    return found == devices.end() ? -1 : static_cast<int>(found - devices.begin());
}

std::vector<float> sine(double hz, float amplitude, double seconds)
{
    std::vector<float> samples(static_cast<size_t>(seconds * kSampleRateHz));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / kSampleRateHz));
    }
    return samples;
}

// The amplitude of the `hz` component of x[from, from + count).
double amplitudeAt(const std::vector<float>& x, size_t from, size_t count, double hz)
{
    std::complex<double> sum;
    for (size_t i = 0; i < count; ++i) {
        sum += double(x[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / kSampleRateHz);
    }
    return 2.0 * std::abs(sum) / double(count);
}

// Where the loudest `count` samples of x begin (10 ms steps).
size_t loudestStretch(const std::vector<float>& x, size_t count)
{
    size_t best = 0;
    double bestEnergy = -1.0;
    for (size_t from = 0; from + count <= x.size(); from += 480) {
        double energy = 0.0;
        for (size_t i = from; i < from + count; ++i) energy += double(x[i]) * double(x[i]);
        if (energy > bestEnergy) {
            best = from;
            bestEnergy = energy;
        }
    }
    return best;
}

std::string runtimeDir()
{
    const char* dir = std::getenv("PIPEWIRE_RUNTIME_DIR");
    return dir != nullptr ? dir : "(unset)";
}

double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-9)); }

// The graph's links as pw-link prints them ("node:port" pairs), ours among them.
std::vector<std::pair<std::string, std::string>> graphLinks()
{
    std::vector<std::pair<std::string, std::string>> links;
    const std::string out = testbed::run("pw-link -l 2>/dev/null");
    std::string output;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] != ' ') output = line;
        else if (const size_t at = line.find("|-> "); at != std::string::npos)
            links.emplace_back(output, line.substr(at + 4));
    }
    return links;
}

// The cable's monitor, as a call app would hear "CABLE Output", raw into `path`.
testbed::Process recordCable(const std::string& path)
{
    return testbed::Process(testbed::inRealTime("parec --device=corvane_cable.monitor --format=float32le "
                                                "--rate=48000 --channels=1 --raw --latency-msec=10 > '" + path + "'"));
}

// As the test bed's own probe does: a thread of ours may take SCHED_FIFO.
bool mayRunInRealTime()
{
    bool granted = false;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return granted;
}

bool anyLinkOf(const std::string& nodeName)
{
    const std::string prefix = nodeName + ":";
    return std::ranges::any_of(graphLinks(), [&](const auto& link) {
        return link.first.rfind(prefix, 0) == 0 || link.second.rfind(prefix, 0) == 0;
    });
}

class PipeWireGraphOnTestBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
        if (testbed::serverKind() != "pipewire")
            GTEST_SKIP() << "needs the PipeWire test bed (CORVANE_TESTBED=pipewire)";
        graph = connectPipeWireGraph();
        ASSERT_NE(graph, nullptr) << "no daemon at PIPEWIRE_RUNTIME_DIR=" << runtimeDir();
    }
    void TearDown() override
    {
        if (graph != nullptr) stopGraphMix(*graph);
        if (prepared) releaseLiveMix(mix);
        graph.reset();
        for (auto it = modules.rbegin(); it != modules.rend(); ++it) testbed::unloadModule(*it);
    }

    GraphDeviceList devices()
    {
        GraphDeviceList list;
        EXPECT_TRUE(listGraphDevices(*graph, list));
        return list;
    }
    bool sourceListed(const std::string& nodeName) { return indexOfNode(devices().sources, nodeName) >= 0; }

    int loadMic(const std::string& source, const std::string& sink, const std::string& description)
    {
        const int index = testbed::loadMic(source, sink, "mono", description);
        EXPECT_GE(index, 0) << source;
        if (index >= 0) modules.push_back(index);
        return index;
    }
    void unload(int index)
    {
        testbed::unloadModule(index);
        std::erase(modules, index);
    }

    // A mix of `mics` mics as the engine prepares one for the graph: no noise removal (it would take
    // a steady tone for noise) and no levelling, so a tone comes out as it went in.
    void prepareMix(size_t mics)
    {
        MixRequest request;
        for (size_t i = 0; i < mics; ++i) request.mics.push_back({static_cast<int32_t>(i), {}});
        request.outputIndex = 0;
        request.sound.noiseRemoval = false;
        request.sound.mixNoiseRemoval = false;
        request.sound.evenLoudness = false;
        request.sound.balanceVoices = false;
        prepared = true;
        ASSERT_EQ(prepareLiveMix(mix, request), PrepareFailure::none);
        prepareGraphCycle(mix);
    }

    bool cyclesRun(double seconds)
    {
        const uint64_t before = graphMixStatus(*graph).cycles;
        return eventually([&] { return graphMixStatus(*graph).cycles > before; }, seconds);
    }

    PipeWireGraphPtr graph;
    LiveMix mix;
    bool prepared = false;
    std::vector<int> modules;
    test_support::TempFolder folder;
    std::string dir = folder.string();
};

TEST_F(PipeWireGraphOnTestBed, ListsTheBedsDevicesWithTheirDescriptionsInTheRegistrysOrder)
{
    const GraphDeviceList list = devices();
    struct Expected {
        const char* name;
        const char* nodeName;
        bool source;
    };
    const Expected expected[] = {
        {"Test Mic 1", "corvane_mic1", true},   {"Test Mic 2", "corvane_mic2", true},
        {"Test Mic 3", "corvane_mic3", true},   {"CABLE Output", "corvane_cable_output", true},
        {"Test Feed 1", "corvane_feed1", false}, {"Test Feed 2", "corvane_feed2", false},
        {"Test Feed 3", "corvane_feed3", false}, {"CABLE Input", "corvane_cable", false},
    };
    for (const Expected& device : expected) {
        SCOPED_TRACE(device.name);
        EXPECT_TRUE(listed(device.source ? list.sources : list.sinks, device.name, device.nodeName));
        EXPECT_EQ(indexOfNode(device.source ? list.sinks : list.sources, device.nodeName), -1);
    }
    EXPECT_LT(indexOfNode(list.sources, "corvane_mic1"), indexOfNode(list.sources, "corvane_mic2"));
    EXPECT_LT(indexOfNode(list.sources, "corvane_mic2"), indexOfNode(list.sources, "corvane_mic3"));
    // The bed's readers are streams, not devices.
    EXPECT_EQ(indexOfNode(list.sources, "parec"), -1);
    EXPECT_EQ(indexOfNode(list.sinks, "parec"), -1);
}

TEST_F(PipeWireGraphOnTestBed, NoDaemonGivesNoGraph)
{
    const char* bed = std::getenv("PIPEWIRE_RUNTIME_DIR");
    const std::string bedRuntime = bed != nullptr ? bed : "";
    setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
    const PipeWireGraphPtr none = connectPipeWireGraph();
    setenv("PIPEWIRE_RUNTIME_DIR", bedRuntime.c_str(), 1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(PipeWireGraphOnTestBed, AMicComesAndGoesWithTheGeneration)
{
    const uint64_t before = graphDeviceGeneration(*graph);
    const int index = loadMic("corvane_pw_extra", "corvane_feed3", "Extra Mic");
    ASSERT_GE(index, 0);
    ASSERT_TRUE(eventually([&] { return sourceListed("corvane_pw_extra"); }, 5.0));
    EXPECT_TRUE(listed(devices().sources, "Extra Mic", "corvane_pw_extra"));
    const uint64_t added = graphDeviceGeneration(*graph);
    EXPECT_GT(added, before);

    unload(index);
    ASSERT_TRUE(eventually([&] { return !sourceListed("corvane_pw_extra"); }, 5.0));
    EXPECT_GT(graphDeviceGeneration(*graph), added);
}

TEST_F(PipeWireGraphOnTestBed, AMissingDeviceFailsTheStartAndNothingRuns)
{
    prepareMix(2);
    struct Case {
        const char* what;
        std::vector<std::string> mics;
        std::string cable;
        EngineFault fault;
    };
    const Case cases[] = {
        {"an unknown mic", {"corvane_mic1", "no_such_mic"}, "corvane_cable", {EngineFaultKind::micOpenFailed, 1}},
        {"a sink as a mic", {"corvane_feed1", "corvane_mic2"}, "corvane_cable", {EngineFaultKind::micOpenFailed, 0}},
        {"an unknown cable", {"corvane_mic1", "corvane_mic2"}, "no_such_cable", {EngineFaultKind::cableOpenFailed}},
        {"a source as the cable", {"corvane_mic1", "corvane_mic2"}, "corvane_cable_output",
         {EngineFaultKind::cableOpenFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineFault fault;
        EXPECT_FALSE(startGraphMix(*graph, mix, c.mics, c.cable, fault));
        EXPECT_EQ(fault, c.fault);
        EXPECT_FALSE(graphMixStatus(*graph).running);
        EXPECT_EQ(mix.channels[0]->boostGain, 1.0f);
        EXPECT_FALSE(anyLinkOf("corvane"));
    }
}

// The mix's two mics each into an input of their own, the third mic left out: a tone on each feed
// tells which reach the cable.
TEST_F(PipeWireGraphOnTestBed, AMixOfTwoMicsRunsLinkedAndIsHeardInTheCable)
{
    prepareMix(2);
    const std::string cableRecording = dir + "/cable.raw";
    testbed::Process recorder = recordCable(cableRecording);
    EngineFault fault;
    ASSERT_TRUE(startGraphMix(*graph, mix, {"corvane_mic1", "corvane_mic2"}, "corvane_cable", fault))
        << int(fault.kind) << " " << fault.micIndex;
    ASSERT_TRUE(cyclesRun(1.0));
    const GraphMixStatus status = graphMixStatus(*graph);
    EXPECT_TRUE(status.running);
    EXPECT_GE(status.cycleFrames, 16u);
    EXPECT_LE(status.cycleFrames, 8192u);
    EXPECT_GT(status.lastCycleNs, 0);
    // The mix's node is no device of its own.
    EXPECT_EQ(indexOfNode(devices().sources, "corvane"), -1);
    EXPECT_EQ(indexOfNode(devices().sinks, "corvane"), -1);
    // client-rt.conf's module-rt gives the data thread a real-time policy wherever this user may.
    EXPECT_TRUE(status.realtime || !mayRunInRealTime());

    const std::pair<std::string, std::string> expectedLinks[] = {
        {"corvane_mic1:capture_MONO", "corvane:in_0"},
        {"corvane_mic2:capture_MONO", "corvane:in_1"},
        {"corvane:out", "corvane_cable:playback_MONO"},
    };
    const auto links = graphLinks();
    for (const auto& link : expectedLinks) {
        SCOPED_TRACE(link.first + " -> " + link.second);
        EXPECT_EQ(std::ranges::count(links, link), 1);
    }
    const auto ours = [](const auto& l) { return l.first.rfind("corvane:", 0) == 0 || l.second.rfind("corvane:", 0) == 0; };
    EXPECT_EQ(std::ranges::count_if(links, ours), 3);

    struct Feed {
        const char* sink;
        double hz;
        bool inMix;
    };
    const Feed feeds[] = {
        {"corvane_feed1", 1000.0, true}, {"corvane_feed2", 1500.0, true}, {"corvane_feed3", 2500.0, false}};
    constexpr float kAmplitude = 0.2f;
    {
        std::vector<testbed::Process> players;
        for (const Feed& feed : feeds) {
            const std::string wav = dir + "/" + feed.sink + ".wav";
            ASSERT_TRUE(test_support::writeWav(wav, sine(feed.hz, kAmplitude, 1.5)));
            players.emplace_back(testbed::inRealTime(std::string("paplay --device=") + feed.sink + " '" + wav + "'"));
        }
        for (auto& player : players) EXPECT_EQ(player.wait(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(graphMixLost(*graph));
    EXPECT_GT(graphMixStatus(*graph).cycles, status.cycles);
    recorder.stop();

    stopGraphMix(*graph);
    EXPECT_FALSE(graphMixStatus(*graph).running);
    EXPECT_FALSE(anyLinkOf("corvane")) << "the mix's links stayed";

    const std::vector<float> heard = test_support::readRawFloats(cableRecording);
    const size_t window = 24000;
    ASSERT_GT(heard.size(), window);
    const size_t at = loudestStretch(heard, window);
    std::vector<double> mixedLevels;
    for (const Feed& feed : feeds) {
        SCOPED_TRACE(feed.sink);
        const double level = db(amplitudeAt(heard, at, window, feed.hz) / double(kAmplitude));
        if (feed.inMix) {
            // Two talkers at once share the mix; neither is lost or doubled.
            EXPECT_GT(level, -9.0);
            EXPECT_LT(level, 1.0);
            mixedLevels.push_back(level);
        } else {
            EXPECT_LT(level, -60.0);
        }
    }
    EXPECT_NEAR(mixedLevels.front(), mixedLevels.back(), 1.0) << "the two mics are heard alike";
}

// A daemon set to run its graph at 44.1 kHz by default would hand the mix's node samples of that
// rate: the program goes through its pulse service then, which converts them, unless asked for
// PipeWire by name.
TEST_F(PipeWireGraphOnTestBed, AGraphAtAnotherRateByDefaultIsLeftToItsPulseService)
{
    EXPECT_TRUE(graphRunsAtMixRate(*graph)) << "the bed's own graph";
    struct BedAt44100 {
        std::string dir;
        int started = -1;
        explicit BedAt44100(std::string folder) : dir(std::move(folder))
        {
            testbed::run(std::string("CORVANE_TESTBED=pipewire CORVANE_TESTBED_RATE=44100 ") + CORVANE_SOURCE_DIR +
                             "/scripts/testbed.sh start '" + dir + "'",
                         &started);
        }
        ~BedAt44100() { testbed::run(std::string(CORVANE_SOURCE_DIR) + "/scripts/testbed.sh stop '" + dir + "'"); }
    };
    const BedAt44100 bed(dir + "/bed");
    ASSERT_EQ(bed.started, 0) << "no bed at 44.1 kHz";
    {
        const test_support::ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", bed.dir + "/runtime");
        PipeWireGraphPtr other = connectPipeWireGraph();
        ASSERT_NE(other, nullptr);
        EXPECT_FALSE(graphRunsAtMixRate(*other));
        other.reset();
        PipeWireGraphPtr chosen;
        {
            const test_support::ScopedEnv unasked("CORVANE_AUDIO", std::nullopt);
            EXPECT_EQ(chooseAudioBackend(chosen), AudioBackendKind::miniaudio);
            EXPECT_EQ(chosen, nullptr);
        }
        const test_support::ScopedEnv asked("CORVANE_AUDIO", "pipewire");
        EXPECT_EQ(chooseAudioBackend(chosen), AudioBackendKind::pipewire);
        EXPECT_NE(chosen, nullptr);
    }
}

// Another program may hold the graph at another rate (clock.force-rate): while it does, the mix's
// node hears samples it would play at the wrong pitch, so it mixes nothing and says at which rate
// the graph runs; the mix is not lost, and it goes on once the graph is back at 48 kHz.
TEST_F(PipeWireGraphOnTestBed, AGraphHeldAtAnotherRateIsNotMixedUntilItComesBack)
{
    // The graph keeps the rate it was held at once the force is taken off, until it runs at another
    // for a reason of its own: held at 48 kHz first, it is back at the bed's rate for every later test.
    struct ForcedRate {
        explicit ForcedRate(int rate) { set(rate); }
        ~ForcedRate()
        {
            set(48000);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            set(0);
        }
        static void set(int rate) { testbed::run("pw-metadata -n settings 0 clock.force-rate " + std::to_string(rate)); }
    };
    prepareMix(1);
    EngineFault fault;
    ASSERT_TRUE(startGraphMix(*graph, mix, {"corvane_mic1"}, "corvane_cable", fault)) << int(fault.kind);
    ASSERT_TRUE(cyclesRun(1.0));
    const auto offRate = [&] { return mix.graph.published.offRate.load(); };
    const auto lost = [&] { return mix.graph.published.lostFrames.load(); };
    EXPECT_EQ(offRate(), 0u);
    {
        const ForcedRate forced(44100);
        ASSERT_TRUE(eventually([&] { return offRate() == 44100u; }, 3.0)) << "the graph ran on at " << offRate();
        const uint64_t lostBefore = lost();
        ASSERT_TRUE(eventually([&] { return lost() > lostBefore + 4410; }, 2.0)) << "the cycles at 44.1 kHz weren't counted";
        EXPECT_FALSE(graphMixLost(*graph));
    }
    ASSERT_TRUE(eventually([&] { return offRate() == 0u; }, 3.0));
    const uint64_t lostBack = lost();
    ASSERT_TRUE(cyclesRun(1.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lost(), lostBack) << "back at 48 kHz, frames are still lost";
    EXPECT_FALSE(graphMixLost(*graph));
}

// A mic of two channels whose left hears a tone and whose right hears nothing: heard as their
// average, half the tone.
TEST_F(PipeWireGraphOnTestBed, AMicOfTwoChannelsIsHeardAsTheirAverage)
{
    const int stereo = testbed::loadModule(
        "module-null-sink sink_name=corvane_pw_stereo media.class=Audio/Source/Virtual channels=2 "
        "channel_map=front-left,front-right rate=48000 format=float32le sink_properties=device.description=StereoMic");
    ASSERT_GE(stereo, 0);
    modules.push_back(stereo);
    const auto linkFeed = [](const char* feed, const char* port) {
        int code = -1;
        testbed::run(std::string("pw-link ") + feed + ":monitor_MONO corvane_pw_stereo:" + port + " 2>/dev/null",
                     &code);
        return code == 0;
    };
    ASSERT_TRUE(eventually([&] { return linkFeed("corvane_feed1", "input_FL"); }, 5.0));
    ASSERT_TRUE(linkFeed("corvane_feed2", "input_FR"));
    ASSERT_TRUE(eventually([&] { return sourceListed("corvane_pw_stereo"); }, 5.0));

    prepareMix(1);
    const std::string cableRecording = dir + "/cable.raw";
    testbed::Process recorder = recordCable(cableRecording);
    EngineFault fault;
    ASSERT_TRUE(startGraphMix(*graph, mix, {"corvane_pw_stereo"}, "corvane_cable", fault))
        << int(fault.kind) << " " << fault.micIndex;
    EXPECT_EQ(mix.channels[0]->boostGain, 0.5f);
    const auto links = graphLinks();
    for (const char* port : {"corvane_pw_stereo:capture_FL", "corvane_pw_stereo:capture_FR"}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(std::ranges::count(links, std::pair<std::string, std::string>(port, "corvane:in_0")), 1);
    }
    ASSERT_TRUE(cyclesRun(1.0));

    constexpr float kAmplitude = 0.2f;
    const std::string wav = dir + "/tone.wav";
    ASSERT_TRUE(test_support::writeWav(wav, sine(1000.0, kAmplitude, 1.5)));
    EXPECT_EQ(testbed::Process(testbed::inRealTime("paplay --device=corvane_feed1 '" + wav + "'")).wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.stop();
    stopGraphMix(*graph);

    const std::vector<float> heard = test_support::readRawFloats(cableRecording);
    const size_t window = 24000;
    ASSERT_GT(heard.size(), window);
    const double level = db(amplitudeAt(heard, loudestStretch(heard, window), window, 1000.0) / double(kAmplitude));
    EXPECT_NEAR(level, -6.0, 1.0);
}

TEST_F(PipeWireGraphOnTestBed, ALinkedMicThatGoesWhileMixingIsLost)
{
    const int linked = loadMic("corvane_pw_linked", "corvane_feed2", "Linked Mic");
    const int other = loadMic("corvane_pw_other", "corvane_feed3", "Other Mic");
    ASSERT_GE(linked, 0);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(eventually([&] { return sourceListed("corvane_pw_linked") && sourceListed("corvane_pw_other"); }, 5.0));
    prepareMix(2);
    EngineFault fault;
    ASSERT_TRUE(startGraphMix(*graph, mix, {"corvane_mic1", "corvane_pw_linked"}, "corvane_cable", fault))
        << int(fault.kind) << " " << fault.micIndex;
    ASSERT_TRUE(cyclesRun(1.0));

    // A node the mix doesn't use may go.
    unload(other);
    ASSERT_TRUE(eventually([&] { return !sourceListed("corvane_pw_other"); }, 5.0));
    EXPECT_FALSE(graphMixLost(*graph));

    unload(linked);
    EXPECT_TRUE(eventually([&] { return graphMixLost(*graph); }, 1.0));
    // The cycles go on without it: the mix's node, its other mic and the cable are still there.
    EXPECT_TRUE(cyclesRun(1.0));
    stopGraphMix(*graph);
    EXPECT_TRUE(graphMixLost(*graph)) << "lost holds until the next start";

    releaseLiveMix(mix);
    prepareMix(1);
    ASSERT_TRUE(startGraphMix(*graph, mix, {"corvane_mic1"}, "corvane_cable", fault)) << int(fault.kind);
    EXPECT_FALSE(graphMixLost(*graph));
    EXPECT_TRUE(cyclesRun(1.0));
}

// The daemon itself goes (a private one, so the shared bed stays): the mix is lost, the list can't
// be taken, and the graph still goes without hanging.
TEST_F(PipeWireGraphOnTestBed, TheDaemonGoingWhileMixingIsLost)
{
    // A private server of the shared bed's kind.
    setenv("CORVANE_TESTBED", "pipewire", 1);
    testbed::OwnServer server;
    ASSERT_TRUE(server.running());
    PipeWireGraphPtr own = connectPipeWireGraph();
    ASSERT_NE(own, nullptr) << "no daemon at PIPEWIRE_RUNTIME_DIR=" << runtimeDir();
    prepareMix(1);
    EngineFault fault;
    ASSERT_TRUE(startGraphMix(*own, mix, {"corvane_mic1"}, "corvane_cable", fault)) << int(fault.kind);
    const uint64_t before = graphMixStatus(*own).cycles;
    ASSERT_TRUE(eventually([&] { return graphMixStatus(*own).cycles > before; }, 1.0));

    server.kill();
    EXPECT_TRUE(eventually([&] { return graphMixLost(*own); }, 1.0));
    GraphDeviceList list;
    EXPECT_FALSE(listGraphDevices(*own, list));
    own.reset();
}

}  // namespace
