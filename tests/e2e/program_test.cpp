// The whole program as a user and a CI machine see it: the real corvane on a sound server of its own
// (scripts/testbed.sh) and a private Xvfb, fed the demo's room (scripts/demo_room.py) through the
// room's three mics (scripts/room_mics.sh).
#include "room_analysis.h"
#include "test_files.h"
#include "testbed.h"
#include "wav_files.h"
#include "x_display.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr float kCeiling = 0.891251f;  // -1 dBFS
constexpr size_t kPiece = 96000;  // 2 s
const std::string kSource = CORVANE_SOURCE_DIR;

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The room is made once per run, in the build tree: espeak-ng takes a while, and every test hears
// the same room.
const std::string& roomDir()
{
    static const std::string dir = [] {
        const std::string d = CORVANE_E2E_ROOM_DIR;
        return shell("/usr/bin/python3 " + kSource + "/scripts/demo_room.py " + d + " >/dev/null") ? d : "";
    }();
    return dir;
}

// One sound server, one display and one settings folder per test.
class Bed {
public:
    Bed()
    {
        // The program's runtime folder, where its instance socket lives: another copy on the machine
        // (another test's) is never taken for this one's first instance.
        std::filesystem::create_directories(dir + "/runtime");
        std::filesystem::permissions(dir + "/runtime", std::filesystem::perms::owner_all);
        started = shell(kSource + "/scripts/testbed.sh start " + dir + "/sound >/dev/null");
        if (started) loadRoomMics();
    }
    ~Bed()
    {
        if (program > 0) waitForExit(program, 0.0);
        shell(kSource + "/scripts/testbed.sh stop " + dir + "/sound >/dev/null 2>&1");
    }

    bool ready() const { return started && display.running(); }
    void loadRoomMics() const { sh(kSource + "/scripts/room_mics.sh " + dir + "/sound"); }

    // A shell command with this bed's server, display and settings folder.
    std::string sh(const std::string& command, int* exitCode = nullptr) const
    {
        return display.run("export " + variables() + "; " + command, exitCode);
    }
    int spawn(const std::string& command) const
    {
        return spawnShell("env DISPLAY=" + display.display() + " " + variables() + " " + command);
    }

    void startProgram(const std::string& arguments) { program = spawn(std::string(CORVANE_EXE) + " " + arguments); }
    // SIGTERM, as a desktop's logout sends it; the exit code, or -1 when it hung.
    int endProgram()
    {
        kill(program, SIGTERM);
        const int code = waitForExit(program, 15.0);
        program = -1;
        return code;
    }

    std::string settingsPath() const { return dir + "/config/corvane/corvane.json"; }
    // `options`: more of the settings file's members, each with a leading comma.
    void writeSettings(const std::vector<std::string>& mics, const std::string& options = "")
    {
        std::string inputs;
        for (const std::string& mic : mics) inputs += std::string(inputs.empty() ? "" : ",") + "{\"id\":\"" + idOf(mic) + "\"}";
        test_support::writeFile(settingsPath(), "{\"inputs\":[" + inputs + "],\"output_id\":\"" + idOf("CABLE Input") + "\"" +
                                                    options + "}\n");
    }

    // miniaudio's output is a stream of the server's into the cable; PipeWire's mix a node linked
    // into it. A test's own player plays elsewhere.
    bool mixing() const
    {
        return std::stoi("0" + sh("{ cable=$(pactl list short sinks | awk '$2 == \"corvane_cable\" {print $1}'); "
                                  "pactl list short sink-inputs | awk -v cable=\"$cable\" '$2 == cable'; "
                                  "pw-link -l 2>/dev/null | grep -F '|<- corvane:out'; } | wc -l | tr -d ' \\n'")) > 0;
    }
    bool windowShown() const
    {
        return !sh("xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null").empty();
    }
    // The main loop has drawn a frame: the corner shows the window's background, not X's black. (The
    // window is mapped before the program handles SIGTERM, so a test ends it only after this.)
    bool windowDrawn() const
    {
        const std::string pixel =
            sh("id=$(xdotool search --onlyvisible --name '^Corvane$' | head -n1); [ -n \"$id\" ] && "
               "import -window $id -crop 1x1+4+4 -depth 8 -format '%[hex:p{0,0}]' info: 2>/dev/null");
        return !pixel.empty() && pixel != "000000";
    }
    // Module numbers of the test bed's modules whose arguments name `name`, newest first.
    std::string modulesNaming(const std::string& name) const
    {
        return sh("pactl list short modules | awk '/" + name + "[ .]/ || /" + name + "$/ {print $1}' | sort -rn | tr '\\n' ' '");
    }
    void unloadModules(const std::string& name) const
    {
        sh("for m in " + modulesNaming(name) + "; do pactl unload-module $m; done");
    }

    test_support::TempFolder folder;
    std::string dir = folder.string();
    XDisplay display;
    int program = -1;

private:
    std::string variables() const
    {
        return "PULSE_SERVER=unix:" + dir + "/sound/native PIPEWIRE_RUNTIME_DIR=" + dir + "/sound/runtime XDG_CONFIG_HOME=" +
               dir + "/config XDG_RUNTIME_DIR=" + dir + "/runtime JACK_NO_START_SERVER=1";
    }
    std::string idOf(const std::string& name) const
    {
        return sh(std::string(CORVANE_EXE) + " --list-devices | awk -v name='" + name +
                  "' 'found && $1 == \"id\" {print $2; exit} {found = (substr($0, index($0, \": \") + 2) == name)}' | tr -d '\\n'");
    }
    bool started = false;
};

double energyOf(const std::vector<float>& samples, size_t begin, size_t end)
{
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * double(samples[i]);
    return sum;
}

// How long the machine stopped everything at once, at most, while it lives: a sleeper in real time
// (where allowed) that wakes every 5 ms and notes how late it woke. A virtual machine now and then
// stalls every thread for 50 to 100 ms; no buffer the mix keeps rides that out.
class MachineStallWatch {
public:
    MachineStallWatch()
        : watcher([this] {
              sched_param realtime{};
              realtime.sched_priority = 5;
              pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
              auto last = std::chrono::steady_clock::now();
              while (!stop) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  const auto now = std::chrono::steady_clock::now();
                  longestNs = std::max<int64_t>(longestNs, std::chrono::nanoseconds(now - last - std::chrono::milliseconds(5)).count());
                  last = now;
              }
          })
    {
    }
    ~MachineStallWatch()
    {
        stop = true;
        watcher.join();
    }
    double longestSeconds() const { return double(longestNs.load()) / 1e9; }

private:
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longestNs{0};
    std::thread watcher;
};

// Plays the room into its three mics while recording the cable; the recording, and in
// `machineStallSeconds` the longest time the machine stopped meanwhile. The cable is recorded from
// its sink's monitor, what "CABLE Output" carries: on PipeWire that source is a loopback whose own
// buffer drops or adds audio in a stall, which would be taken for the mix's.
std::vector<float> playRoomAndRecord(Bed& bed, double* machineStallSeconds = nullptr)
{
    const MachineStallWatch stalls;
    const std::string raw = bed.dir + "/cable.raw";
    // Large client buffers, and real-time scheduling where allowed (as the test bed's server has): a
    // player or recorder that falls behind on a busy machine shifts the room against its recording,
    // and that smears the measures below as a late mix would.
    static const std::string realtime = shell("chrt -f 5 true 2>/dev/null") ? "chrt -f 5 " : "";
    const int recorder = bed.spawn(realtime + "parec --device=corvane_cable.monitor --format=float32le --rate=48000 --channels=1 "
                                   "--latency-msec=200 >" + raw);
    const int player = bed.spawn(realtime + "paplay --latency-msec=300 --device=corvane_room --channel-map=aux0,aux1,aux2 " +
                                 roomDir() + "/mics.wav");
    waitForExit(player, 120.0);
    bed.sh("sleep 0.5");
    kill(recorder, SIGTERM);
    waitForExit(recorder, 5.0);
    if (machineStallSeconds != nullptr) *machineStallSeconds = stalls.longestSeconds();
    return test_support::readRawFloats(raw);
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(roomDir().empty()) << "the room wasn't made";
        ASSERT_TRUE(bed.ready()) << "no sound server or no display";
        bed.writeSettings({"Room Mic 1", "Room Mic 2", "Room Mic 3"});
    }
    Bed bed;
};

// [SECTION] The main job: three talkers in turns

struct Phrase {
    long lag = 0;  // source to recording, in samples
    double correlation = 0.0;
    double mainPathFraction = 0.0;
};

// One phrase of `voice`, source[begin, end), found within half a second of `roughLag`. Measured in
// 2 s pieces, each at its own delay: the live mix resamples each mic to follow its clock, so a
// phrase's delay drifts a little over its length (0.4 ms in 2 s at 200 ppm).
Phrase measurePhrase(const std::vector<float>& recording, const std::vector<float>& voice, long roughLag, size_t begin,
                     size_t end)
{
    Phrase phrase;
    phrase.lag = bestLagNear(recording, voice, roughLag, begin, end, long(0.5 * kRate));
    double weight = 0.0;
    for (size_t piece = begin; piece + kPiece <= end; piece += kPiece) {
        const long pieceLag = bestLagNear(recording, voice, phrase.lag, piece, piece + kPiece, long(0.05 * kRate));
        const double energy = energyOf(voice, piece, piece + kPiece);
        phrase.correlation += energy * correlationNear(recording, voice, pieceLag, piece, piece + kPiece);
        phrase.mainPathFraction += energy * voicePaths(recording, voice, pieceLag, piece, piece + kPiece).mainTapFraction;
        weight += energy;
    }
    if (weight > 0.0) {
        phrase.correlation /= weight;
        phrase.mainPathFraction /= weight;
    }
    return phrase;
}

// The room's first sound against the recording's: a delay good to a block, which measurePhrase
// refines. (The whole room's waveform matches a live recording badly: its delay drifts.)
long roughLag(const std::vector<float>& recording, const std::vector<float>& room)
{
    const auto firstLoud = [](const std::vector<float>& x) {
        for (size_t i = 0; i < x.size(); ++i) {
            if (std::fabs(x[i]) > 0.03f) return long(i);
        }
        return 0L;
    };
    return firstLoud(recording) - firstLoud(room);
}

TEST_F(ProgramTest, ThreeTalkersInTurnsComeOutClearLevelledAndLimited)
{
    // The renderer below runs the same options: no extra noise pass on the mix, whose changing
    // per-band gains would blur the paths that the measure reads (each mic's own pass stays on).
    bed.writeSettings({"Room Mic 1", "Room Mic 2", "Room Mic 3"}, ",\"mix_noise_removal\":false");
    bed.startProgram("--autostart");
    ASSERT_TRUE(eventually([&] { return bed.mixing(); }, 20.0)) << "the automatic start didn't mix";
    double machineStall = 0.0;
    const std::vector<float> cable = playRoomAndRecord(bed, &machineStall);
    EXPECT_EQ(bed.endProgram(), 0);
    // Through miniaudio the server's buffer rides out 30 ms of a stall of the whole machine; what's
    // longer reaches the cable as silence, as it would any app's output. On PipeWire's graph nothing
    // is buffered: a stall reaches it as a silence as long as itself, in whole cycles of the graph
    // (256 frames here), as it does every node's.
    const char* bedKind = std::getenv("CORVANE_TESTBED");
    const bool onGraph = bedKind != nullptr && std::string(bedKind) == "pipewire";
    constexpr size_t kGraphCycle = 256;
    const size_t allowedSilence = onGraph ? size_t(machineStall * kRate) + 2 * kGraphCycle
                                          : size_t((0.020 + std::max(0.0, machineStall - 0.030)) * kRate);
    std::printf("the machine stalled for %.0f ms at most\n", machineStall * 1000.0);

    // The same room through the offline renderer, for the shares.
    const std::string mics = roomDir() + "/mic1.wav " + roomDir() + "/mic2.wav " + roomDir() + "/mic3.wav";
    ASSERT_TRUE(shell(std::string(CORVANE_RENDER_EXE) + " --no-mix-noise-removal " + mics + " -o " + bed.dir +
                      "/render.wav >/dev/null"));
    const std::vector<float> render = test_support::readWav(bed.dir + "/render.wav");

    const std::vector<Turn> turns = readTurns(roomDir());
    std::vector<std::vector<float>> voices;
    for (int t = 1; t <= 3; ++t) voices.push_back(test_support::readWav(roomDir() + "/talker" + std::to_string(t) + ".wav"));
    std::vector<float> room(voices[0].size());
    for (const auto& v : voices)
        for (size_t i = 0; i < room.size(); ++i) room[i] += v[i];
    const long renderLag = roughLag(render, room);
    long liveLag = roughLag(cable, room);
    bool firstPhrase = true;

    double spokenSeconds = 0.0;
    size_t settledFrom = cable.size(), speechEnd = 0;
    for (const Turn& turn : turns) {
        SCOPED_TRACE("talker " + std::to_string(turn.talker) + " at " + std::to_string(turn.startSeconds) + " s");
        const size_t begin = size_t(turn.startSeconds * kRate), end = size_t(turn.endSeconds * kRate);
        const std::vector<float>& voice = voices[size_t(turn.talker - 1)];
        // Live, on the recording moved back onto the source's time line first. Its delay moves little
        // from one phrase to the next: searched near the last, it can't be taken for a pitch period
        // or another mic's path of a phrase whose delay moved within it.
        const long phraseLag = bestLagNear(cable, voice, liveLag, begin, end, long((firstPhrase ? 0.5 : 0.020) * kRate));
        liveLag = phraseLag;
        firstPhrase = false;
        std::vector<size_t> jumps;
        long moved = 0;
        const std::vector<float> followed = followDelay(cable, voice, phraseLag, begin, end, &jumps, &moved);
        Phrase live = measurePhrase(followed, voice, 0, begin, end);
        live.lag = phraseLag;
        const Phrase offline = measurePhrase(render, voice, renderLag, begin, end);
        std::printf("talker %d at %5.2f s, delay %.1f ms (moved %.1f ms, %zu jumps): correlation %.2f, own mic's "
                    "path %.0f%% (offline %.0f%%)\n",
                    turn.talker, turn.startSeconds, double(live.lag) * 1000.0 / kRate, double(moved) * 1000.0 / kRate,
                    jumps.size(), live.correlation, live.mainPathFraction * 100.0, offline.mainPathFraction * 100.0);
        // The phrase is there: noise removal and gain changes leave it well correlated with its source.
        // The talker's own mic carries the voice: offline, its path holds 90 to 95% of the voice's
        // energy in the mix; were the three mics mixed evenly, the other two pickups (-6 and -9 dB,
        // 4 to 9 ms later) would leave it 64 to 72%. Live, the same within 7 points.
        // Every phrase: the mix keeps each mic's delay where it was through the machine's and the
        // sound server's stalls, so no phrase is spoilt by a mic that moved against the others.
        EXPECT_GT(live.correlation, 0.5);
        EXPECT_GT(live.mainPathFraction, 0.8);
        EXPECT_NEAR(live.mainPathFraction, offline.mainPathFraction, 0.07);
        // No dropout inside speech, beyond what a stall of the whole machine made.
        EXPECT_LE(longestSilence(cable, begin + size_t(live.lag), end + size_t(live.lag)), allowedSilence);
        if (settledFrom == cable.size() && spokenSeconds + turn.endSeconds - turn.startSeconds >= 10.0)
            settledFrom = size_t(live.lag) + size_t((turn.startSeconds + 10.0 - spokenSeconds) * kRate);
        speechEnd = end + size_t(live.lag) + size_t(0.5 * kRate);
        spokenSeconds += turn.endSeconds - turn.startSeconds;
    }

    speechEnd = std::min(speechEnd, cable.size());
    ASSERT_LT(settledFrom, speechEnd);
    const double loudness = integratedLoudness(cable.data() + settledFrom, speechEnd - settledFrom);
    std::printf("loudness after 10 s of speech: %.1f LUFS\n", loudness);
    EXPECT_NEAR(loudness, -16.0, 3.0);

    size_t firstSound = 0;
    while (firstSound < cable.size() && cable[firstSound] == 0.0f) ++firstSound;
    float peak = 0.0f;
    for (size_t i = firstSound + 480; i < cable.size(); ++i) peak = std::max(peak, std::fabs(cable[i]));
    EXPECT_LE(peak, kCeiling * 1.0001f) << "the limiter let a peak through";
    if (HasFailure()) {
        // Kept for a look afterwards: 48 kHz mono float, as the cable carried it.
        const std::string kept = std::string(CORVANE_E2E_ROOM_DIR) + "/../failed-cable.raw";
        shell("cp " + bed.dir + "/cable.raw " + kept);
        std::printf("the recording: %s\n", kept.c_str());
    }
}

// [SECTION] Starting, losing devices, ending

TEST_F(ProgramTest, SecondStartBringsTheHiddenWindow)
{
    bed.startProgram("--autostart");
    ASSERT_TRUE(eventually([&] { return bed.mixing(); }, 20.0));
    EXPECT_FALSE(bed.windowShown());
    int code = -1;
    bed.sh(std::string(CORVANE_EXE) + " >/dev/null 2>&1", &code);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(eventually([&] { return bed.windowShown(); }, 10.0));
    EXPECT_TRUE(bed.mixing());
    EXPECT_EQ(bed.endProgram(), 0);
}

TEST_F(ProgramTest, AutomaticStartWaitsForLateMics)
{
    bed.unloadModules("corvane_room_mic[0-9]");  // virtual sources on PipeWire, left by the sink
    bed.unloadModules("corvane_room");
    bed.startProgram("--autostart");
    bed.sh("sleep 3");
    EXPECT_FALSE(bed.mixing()) << "mixed without its mics";
    bed.loadRoomMics();
    EXPECT_TRUE(eventually([&] { return bed.mixing(); }, 30.0)) << "never mixed once the mic came";
    EXPECT_EQ(bed.endProgram(), 0);
}

TEST_F(ProgramTest, LosingADeviceStopsTheMixAndShowsTheWindow)
{
    struct Case {
        const char* what;
        const char* modules;
    };
    for (const Case& c : {Case{"a mic", "corvane_room_mic2"}, Case{"the cable", "corvane_cable"}}) {
        SCOPED_TRACE(c.what);
        bed.writeSettings({"Room Mic 1", "Room Mic 2", "Room Mic 3"});
        bed.startProgram("--autostart");
        ASSERT_TRUE(eventually([&] { return bed.mixing(); }, 20.0));
        bed.unloadModules(c.modules);
        EXPECT_TRUE(eventually([&] { return !bed.mixing(); }, 5.0)) << "still mixing";
        EXPECT_TRUE(eventually([&] { return bed.windowShown(); }, 5.0)) << "the window stayed hidden";
        EXPECT_EQ(bed.endProgram(), 0) << "hung or failed after the loss";
        // A fresh server for the next case.
        bed.sh(kSource + "/scripts/testbed.sh stop " + bed.dir + "/sound; " + kSource + "/scripts/testbed.sh start " +
               bed.dir + "/sound >/dev/null");
        bed.loadRoomMics();
    }
}

// [SECTION] Devices that come back

// The room's speech without its pauses, as three channels, so that the room's mics hear speech all
// along: the moment the mix plays again is the moment speech is in the cable again.
std::string continuousSpeech()
{
    static const std::string wav = [] {
        std::vector<float> room;
        for (int t = 1; t <= 3; ++t) {
            const std::vector<float> voice = test_support::readWav(roomDir() + "/talker" + std::to_string(t) + ".wav");
            room.resize(std::max(room.size(), voice.size()));
            for (size_t i = 0; i < voice.size(); ++i) room[i] += voice[i];
        }
        std::vector<float> spoken;
        for (size_t block = 0; block + 480 <= room.size(); block += 480) {
            if (energyOf(room, block, block + 480) < 480 * 1e-5) continue;
            for (size_t i = block; i < block + 480; ++i) spoken.insert(spoken.end(), 3, room[i]);
        }
        const std::string path = std::string(CORVANE_E2E_ROOM_DIR) + "/speech3.wav";
        return test_support::writeWav(path, spoken, {.channels = 3}) ? path : "";
    }();
    return wav;
}

// Plays that speech into the room's mics over and over while it lives.
class SpeechIntoTheRoom {
public:
    explicit SpeechIntoTheRoom(const Bed& bed) : script(bed.dir + "/speech_loop.sh")
    {
        test_support::writeFile(script, "while :; do paplay --latency-msec=50 --device=corvane_room "
                                        "--channel-map=aux0,aux1,aux2 '" + continuousSpeech() + "' || sleep 0.2; done\n");
        pid = bed.spawn("sh " + script);
    }
    ~SpeechIntoTheRoom()
    {
        kill(-pid, SIGTERM);
        waitForExit(pid, 5.0);
    }
    SpeechIntoTheRoom(const SpeechIntoTheRoom&) = delete;
    SpeechIntoTheRoom& operator=(const SpeechIntoTheRoom&) = delete;

private:
    std::string script;
    int pid = -1;
};

// Reads what the cable carries as it comes, at a low latency, so that the moment speech reaches it
// is seen within a few milliseconds.
class CableListener {
public:
    explicit CableListener(const Bed& bed) : raw(bed.dir + "/listened.raw")
    {
        pid = bed.spawn("parec --device=corvane_cable.monitor --format=float32le --rate=48000 --channels=1 --raw "
                        "--latency-msec=10 > '" + raw + "'");
    }
    ~CableListener()
    {
        kill(pid, SIGTERM);
        waitForExit(pid, 5.0);
    }
    CableListener(const CableListener&) = delete;
    CableListener& operator=(const CableListener&) = delete;

    // Seconds from `since` to the first 10 ms of speech the cable carried after it; below 0 when
    // none came within `limitSeconds`.
    double speechAfter(std::chrono::steady_clock::time_point since, double limitSeconds)
    {
        size_t read = 0;
        const auto end = since + std::chrono::duration<double>(limitSeconds);
        while (std::chrono::steady_clock::now() < end) {
            const std::vector<float> heard = test_support::readRawFloats(raw);
            for (; read + 480 <= heard.size(); read += 480) {
                if (energyOf(heard, read, read + 480) > 480 * 1e-4)
                    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1.0;
    }

private:
    std::string raw;
    int pid = -1;
};


// Unplugged, plugged back: the mix starts again by itself within 3 s of the return, speech is in the
// cable again, and the settings file is as it was. Prints the time from the return to speech in the
// cable, the figure a user waits for.
TEST_F(ProgramTest, ADeviceThatComesBackMixesAgainWithItsSpeechInTheCable)
{
    struct Case {
        const char* what;
        const char* modules;
        std::string bringBack;
    };
    const Case cases[] = {
        {"a mic", "corvane_room_mic2",
         kSource + "/scripts/testbed.sh mic " + bed.dir + "/sound corvane_room_mic2 corvane_room aux1 'Room Mic 2'"},
        {"the cable", "corvane_cable", testbed::kLoadCableCommand},
    };
    ASSERT_FALSE(continuousSpeech().empty());
    bed.startProgram("--autostart");
    ASSERT_TRUE(eventually([&] { return bed.mixing(); }, 20.0)) << "the automatic start didn't mix";
    const std::string settings = test_support::readFile(bed.settingsPath());
    const SpeechIntoTheRoom speech(bed);
    // Away for longer each round, so the returns fall at other points of a 2 s refresh.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round + 1));
            bed.unloadModules(c.modules);
            ASSERT_TRUE(eventually([&] { return !bed.mixing(); }, 5.0)) << "still mixing";
            ASSERT_TRUE(eventually([&] { return bed.windowShown(); }, 5.0)) << "the window stayed hidden";
            std::this_thread::sleep_for(std::chrono::milliseconds(500 + 700 * round));
            bed.sh(c.bringBack + " >/dev/null");
            const auto back = std::chrono::steady_clock::now();
            CableListener cable(bed);
            EXPECT_TRUE(eventually([&] { return bed.mixing(); },
                                   3.0 - std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count()))
                << "not mixing 3 s after the return";
            const double seconds = cable.speechAfter(back, 10.0);
            EXPECT_GE(seconds, 0.0) << "no speech in the cable";
            std::printf("%s back, round %d: speech in the cable %.0f ms after its return\n", c.what, round + 1,
                        seconds * 1000.0);
            EXPECT_EQ(test_support::readFile(bed.settingsPath()), settings) << "the start again wrote the settings";
        }
    }
    EXPECT_EQ(bed.endProgram(), 0);
}

// The server killed, as a crash would, and started again without the cable the program had made.
// The program is held while the server comes back, so it finds the server as a login finds it.
TEST_F(ProgramTest, AServerThatStartsAgainGetsTheCableMadeAgainAndMixes)
{
    bed.startProgram("--autostart");
    ASSERT_TRUE(eventually([&] { return bed.mixing(); }, 20.0)) << "the automatic start didn't mix";
    bed.sh(kSource + "/scripts/testbed.sh kill " + bed.dir + "/sound");
    ASSERT_TRUE(eventually([&] { return bed.windowShown(); }, 10.0)) << "the loss wasn't noticed";
    ASSERT_EQ(kill(bed.program, SIGSTOP), 0);
    bed.sh(kSource + "/scripts/testbed.sh stop " + bed.dir + "/sound; " + kSource + "/scripts/testbed.sh start " +
           bed.dir + "/sound >/dev/null");
    bed.loadRoomMics();
    bed.unloadModules("corvane_cable");
    ASSERT_EQ(bed.sh(testbed::kCablesMadeCommand), "0\n");
    ASSERT_EQ(kill(bed.program, SIGCONT), 0);

    EXPECT_TRUE(eventually([&] { return bed.mixing(); }, 15.0)) << "never mixed again";
    EXPECT_EQ(bed.sh(testbed::kCablesMadeCommand), "1\n") << "the cable wasn't made, or made twice";
    EXPECT_NE(bed.sh("pactl list sinks").find("CABLE Input"), std::string::npos);
    const SpeechIntoTheRoom speech(bed);
    CableListener cable(bed);
    EXPECT_GE(cable.speechAfter(std::chrono::steady_clock::now(), 10.0), 0.0) << "no speech in the cable";
    EXPECT_EQ(bed.endProgram(), 0);
}

TEST_F(ProgramTest, CleanExitSavesTheSettings)
{
    const std::string before = test_support::readFile(bed.settingsPath());
    ASSERT_EQ(before.find("loudness_target_db"), std::string::npos);
    bed.startProgram("");
    ASSERT_TRUE(eventually([&] { return bed.windowDrawn(); }, 20.0));
    EXPECT_EQ(bed.endProgram(), 0);
    const std::string after = test_support::readFile(bed.settingsPath());
    EXPECT_NE(after.find("loudness_target_db"), std::string::npos) << after;
    const std::string firstId = before.substr(before.find("\"id\":\"") + 6, 32);
    EXPECT_NE(after.find(firstId), std::string::npos) << "the mics were lost";
}

// [SECTION] Nothing leaves the machine

TEST(ProgramBuild, HasNoUsageHost)
{
    EXPECT_STREQ(CORVANE_BUILD_USAGE_HOST, "") << "this build would ping; the e2e tests and the demo need one without";
}

}  // namespace
