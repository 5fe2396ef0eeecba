// The virtual cable is a null sink "CABLE Input" and a source "CABLE Output" remapped from its
// monitor, made with pactl. The arguments are fixed and passed one per item, never through a shell.
#include "virtual_cable.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <thread>

extern char** environ;

namespace {
using Arguments = std::array<const char*, 7>;  // ends with a null pointer

// The quotes are part of the arguments: without them PulseAudio refuses the module and PipeWire
// cuts the description at the space.
constexpr Arguments kMakeSink = {"pactl", "load-module", "module-null-sink", "sink_name=corvane_cable",
                                 "sink_properties=\"device.description='CABLE Input'\"", nullptr, nullptr};
constexpr Arguments kMakeSource = {"pactl", "load-module", "module-remap-source", "master=corvane_cable.monitor",
                                   "source_name=corvane_cable_output",
                                   "source_properties=\"device.description='CABLE Output'\"", nullptr};

constexpr auto kCommandTimeLimit = std::chrono::seconds(5);

// Runs one command and waits for it, up to the time limit; a hung pactl is killed.
bool runCommand(const Arguments& arguments)
{
    pid_t pid = 0;
    if (posix_spawnp(&pid, arguments[0], nullptr, nullptr, const_cast<char* const*>(arguments.data()), environ) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

bool provideVirtualCable()
{
    if (runCommand(kMakeSink)) runCommand(kMakeSource);
    return true;
}
