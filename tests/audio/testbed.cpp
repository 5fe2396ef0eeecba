/*
 * Drives the test bed's sound server through shell commands, all of them passing through run. The
 * pactl calls find the server by the PULSE_SERVER that available puts in the environment, so it
 * has to be called before them.
 */
#include "testbed.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

namespace testbed {

std::string run(const std::string& command, int* exitCode)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (exitCode != nullptr) *exitCode = -1;
        return output;
    }
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
    const int status = pclose(pipe);
    // A shell ended by a signal has no exit code, so it gives -1, like a pipe that didn't open.
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

int loadModule(const std::string& nameAndArguments)
{
    int code = 0;
    const std::string out = run("pactl load-module " + nameAndArguments, &code);
    // pactl prints the new index, so "23\n" becomes 23; unloadModule ignores the -1 of a failed
    // load.
    return code == 0 ? std::atoi(out.c_str()) : -1;
}

void unloadModule(int index)
{
    if (index >= 0) run("pactl unload-module " + std::to_string(index));
}

bool restartServer()
{
    const char* dir = std::getenv("CORVANE_TESTBED_DIR");
    if (dir == nullptr) return false;
    const std::string script = std::string(CORVANE_SOURCE_DIR) + "/scripts/testbed.sh";
    int code = 0;
    // The start runs only if the stop succeeded, so code is 0 only when both did.
    run(script + " stop '" + dir + "' && " + script + " start '" + dir + "'", &code);
    return code == 0;
}

bool available()
{
    const char* dir = std::getenv("CORVANE_TESTBED_DIR");
    if (dir == nullptr) return false;
    // The final 0 keeps a PULSE_SERVER that is already set.
    setenv("PULSE_SERVER", (std::string("unix:") + dir + "/native").c_str(), 0);
    return true;
}

}  // namespace testbed
