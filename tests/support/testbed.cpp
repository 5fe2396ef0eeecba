/*
 * Runs the audio test bed from C++ by handing shell commands to pactl, parec, sox and
 * scripts/testbed.sh, and by signalling processes. PULSE_SERVER is the state these helpers share:
 * available() sets it from CORVANE_TESTBED_DIR, an OwnServer points it at its own folder and later
 * puts it back, and the mic and PipeWire helpers derive their folder from it. So available() has
 * to come before loading mics on the shared bed. Stalls take another path: the pids come from
 * files in the shared bed's folder, and those processes are stopped and continued by signal,
 * whatever PULSE_SERVER says.
 */
#include "testbed.h"

#include "shell.h"
#include "wav_files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace testbed {

std::string run(const std::string& command, int* exitCode) { return runShell(command, exitCode); }

int loadModule(const std::string& nameAndArguments)
{
    int code = 0;
    const std::string out = run("pactl load-module " + nameAndArguments, &code);
    // pactl prints the new module's index, which atoi reads past the trailing newline. The -1 of a
    // failed load can go straight to unloadModule, which ignores negative indexes.
    return code == 0 ? std::atoi(out.c_str()) : -1;
}

void unloadModule(int index)
{
    if (index >= 0) run("pactl unload-module " + std::to_string(index));
}

int loadMic(const std::string& source, const std::string& sink, const std::string& channel,
            const std::string& description)
{
    // The server PULSE_SERVER names (unix:DIR/native): the shared test bed or an OwnServer.
    const char* address = std::getenv("PULSE_SERVER");
    const std::string server = address != nullptr ? address : "";
    if (server.rfind("unix:", 0) != 0) return -1;
    // Cuts the folder out of the address: in unix:/tmp/bed/native the last slash is at 13, so 8
    // characters from position 5 give /tmp/bed.
    const std::string dir = server.substr(5, server.rfind('/') - 5);
    int code = 0;
    const std::string out = run(std::string(CORVANE_SOURCE_DIR) + "/scripts/testbed.sh mic '" + dir + "' " + source +
                                    " " + sink + " " + channel + " '" + description + "'",
                                &code);
    return code == 0 ? std::atoi(out.c_str()) : -1;
}

// A native PipeWire client finds its daemon in the runtime folder of the server PULSE_SERVER names,
// never the machine's own; with PulseAudio that folder has no PipeWire socket.
static void followServerWithPipeWire()
{
    const char* address = std::getenv("PULSE_SERVER");
    const std::string server = address != nullptr ? address : "";
    if (server.rfind("unix:", 0) != 0) return;
    // Replaces any earlier value, so this must run again after each change of PULSE_SERVER. An
    // address without the unix: prefix leaves both variables as they were.
    setenv("PIPEWIRE_RUNTIME_DIR", (server.substr(5, server.rfind('/') - 5) + "/runtime").c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
}

// Names 1 to 3 are taken as already on the bed; from 4 on a mic is loaded and its index appended
// to modules for the caller to unload. A failed load appends -1 and still yields its name.
std::vector<std::string> micsHearingTheFeeds(int count, std::vector<int>& modules)
{
    std::vector<std::string> names{"Test Mic 1", "Test Mic 2", "Test Mic 3"};
    for (int i = 4; i <= count; ++i) {
        const std::string name = "Probe-Mic-" + std::to_string(i);
        // The feeds are shared out in turn: mic 4 hears feed 1, mic 5 feed 2, mic 6 feed 3 and mic
        // 7 feed 1 again.
        modules.push_back(loadMic("corvane_probe_mic" + std::to_string(i),
                                  "corvane_feed" + std::to_string((i - 1) % 3 + 1), "mono", name));
        names.push_back(name);
    }
    // The server announces a new source a moment after its module loads.
    if (count > 3) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Cuts the list when fewer than three are asked for; a count of zero or less still gives one
    // name.
    names.resize(static_cast<size_t>(std::max(1, count)));
    return names;
}

bool available()
{
    const char* dir = std::getenv("CORVANE_TESTBED_DIR");
    if (dir == nullptr) return false;
    // The final 0 keeps a PULSE_SERVER that is already set, so a call during an OwnServer's life
    // doesn't switch back to the shared bed.
    setenv("PULSE_SERVER", (std::string("unix:") + dir + "/native").c_str(), 0);
    followServerWithPipeWire();
    return true;
}

std::string serverKind()
{
    const char* dir = std::getenv("CORVANE_TESTBED_DIR");
    std::string kind;
    if (dir != nullptr) std::ifstream(std::string(dir) + "/kind") >> kind;
    return kind;
}

}  // namespace testbed

#include <csignal>
#include <unistd.h>

namespace testbed {

Process::Process(const std::string& shellCommand) : pid(spawnShell(shellCommand)) {}

// The moved-from object gives up its pid, or its destructor would stop the child the new owner
// holds.
Process::Process(Process&& other) noexcept : pid(other.pid) { other.pid = -1; }

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        stop();
        pid = other.pid;
        other.pid = -1;
    }
    return *this;
}

Process::~Process() { stop(); }

// Blocks until the child ends, then forgets the pid, so a later stop() can't signal an unrelated
// process that was given the same number. Returns -1 without a child or when a signal ended it.
int Process::wait()
{
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns once the child has exited and been reaped, so what it held open is released by then.
// Calling it again does nothing.
void Process::stop()
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

static long sinkLatencyUsec(const std::string& sinkName)
{
    const std::string sinks = run("pactl list sinks");
    // The newline ends the match at the full name, so a sink whose name merely starts the same
    // isn't taken.
    const size_t at = sinks.find("Name: " + sinkName + "\n");
    if (at == std::string::npos) return -1;
    const size_t latency = sinks.find("Latency: ", at);
    // The 9 skips the text "Latency: " and atol stops at the unit after the digits.
    return latency == std::string::npos ? -1 : std::atol(sinks.c_str() + latency + 9);
}

Process keepSinkAwake(const std::string& sinkName)
{
    Process reader("parec --latency-msec=10 --device=" + sinkName + ".monitor > /dev/null");
    // Polls until the reader has brought the sink's latency under 50 ms, for about 5 s of sleeping
    // at most (100 times 50 ms). The reader is returned either way, and the sink stays awake while
    // the caller keeps it.
    for (int tries = 0; tries < 100; ++tries) {
        const long usec = sinkLatencyUsec(sinkName);
        if (usec >= 0 && usec < 50000) break;
        usleep(50000);
    }
    return reader;
}

std::vector<float> writeSpeech(const std::string& wav, const std::string& sentence)
{
    // espeak-ng speaks at 22.05 kHz; sox's resampler brings it to the mix's rate.
    const std::string voice = wav + ".espeak.wav";
    run("espeak-ng -s 150 -w '" + voice + "' '" + sentence + "'");
    run("sox '" + voice + "' -r 48000 -c 1 -e floating-point -b 32 '" + wav + "'");
    std::remove(voice.c_str());
    return test_support::readWav(wav);
}

static std::string script() { return std::string(CORVANE_SOURCE_DIR) + "/scripts/testbed.sh"; }

OwnServer::OwnServer()
{
    const char* current = std::getenv("PULSE_SERVER");
    savedServer = current != nullptr ? current : "";
    int code = 0;
    run(script() + " start '" + dir + "'", &code);
    started = code == 0;
    setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
    followServerWithPipeWire();
}

OwnServer::~OwnServer()
{
    run(script() + " stop '" + dir + "'");
    // The variable is restored before followServerWithPipeWire(), which reads it to find the
    // runtime folder.
    setenv("PULSE_SERVER", savedServer.c_str(), 1);
    followServerWithPipeWire();
}

void OwnServer::kill()
{
    run(script() + " kill '" + dir + "'");
}

bool OwnServer::restart()
{
    int code = 0;
    // The start runs only if the stop succeeded. The folder is the same, so PULSE_SERVER still
    // holds.
    run(script() + " stop '" + dir + "' && " + script() + " start '" + dir + "'", &code);
    started = code == 0;
    return started;
}

}  // namespace testbed

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace testbed {

// The test bed's server and readers run at 5 (scripts/testbed.sh), the program's audio threads at 4.
constexpr int kClientPriority = 5;
// Above all of them: the stall's end must come on time, whatever else is ready to run.
constexpr int kStallPriority = 10;

// Tries the priority on a short-lived thread, so the caller's own scheduling is untouched; the
// answer is kept for the life of the process.
static bool mayRunInRealTime()
{
    static const bool allowed = [] {
        bool granted = false;
        std::thread([&] {
            sched_param param{};
            param.sched_priority = kClientPriority;
            granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        }).join();
        return granted;
    }();
    return allowed;
}

std::string inRealTime(const std::string& command)
{
    return mayRunInRealTime() ? "chrt -f " + std::to_string(kClientPriority) + " " + command : command;
}

static std::vector<pid_t> serverPids()
{
    std::vector<pid_t> pids;
    const char* dir = std::getenv("CORVANE_TESTBED_DIR");
    if (dir == nullptr) return pids;
    for (const char* name : {"/server.pid", "/daemons.pid"}) {
        std::ifstream file(std::string(dir) + name);
        for (pid_t pid = 0; file >> pid;) {
            // A pid listed in both files is kept once.
            if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
    }
    return pids;
}

// The calling thread in real time for its lifetime, where this user may, so a sleep ends on time.
class RealTimeScope {
public:
    RealTimeScope()
    {
        raised = pthread_getschedparam(pthread_self(), &policy, &saved) == 0;
        sched_param param{};
        param.sched_priority = kStallPriority;
        // raised stays true only if the old settings were read and the new ones took, so the
        // destructor never restores values it didn't save.
        raised = raised && pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }
    ~RealTimeScope()
    {
        if (raised) pthread_setschedparam(pthread_self(), policy, &saved);
    }
    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;

private:
    bool raised = false;
    int policy = SCHED_OTHER;
    sched_param saved{};
};

// Continues every stopped process when it goes, however the stall ends: a server left stopped
// would hang the rest of the run.
class StoppedProcesses {
public:
    explicit StoppedProcesses(const std::vector<pid_t>& processes) : stopped(processes)
    {
        for (pid_t pid : stopped) ::kill(pid, SIGSTOP);
    }
    ~StoppedProcesses()
    {
        for (pid_t pid : stopped) ::kill(pid, SIGCONT);
    }
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;

private:
    std::vector<pid_t> stopped;
};

// Returns how long the servers really stood, at least the length asked for: a 200 ms stall that
// wakes 0.3 ms late gives 200300. Zero means there was no server to stop.
std::chrono::microseconds stallServer(std::chrono::milliseconds length)
{
    using Clock = std::chrono::steady_clock;
    const std::vector<pid_t> pids = serverPids();
    if (pids.empty()) return {};
    const RealTimeScope onTime;
    Clock::time_point stopped, continued;
    {
        // The inner block ends the stall before the time is worked out, and while the thread still
        // has its raised priority.
        const StoppedProcesses stall(pids);
        stopped = Clock::now();
        std::this_thread::sleep_until(stopped + length);
        continued = Clock::now();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(continued - stopped);
}

}  // namespace testbed
