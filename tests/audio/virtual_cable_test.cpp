/*
 * Makes the virtual cable on a private sound server with the commands the program would run, then
 * checks the result twice: in pactl's source list and through AudioEngine. Any cable already there
 * is unloaded first, so what the checks find comes from the commands alone.
 */
#include "audio_engine.h"
#include "testbed.h"
#include "virtual_cable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs an argument vector as the program will: no shell in between. Returns the exit code.
int runWithoutShell(const std::vector<std::string>& argv)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Built in the child, since execvp wants a null-terminated array of non-const pointers;
        // the strings stay owned by argv.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test bed's own cable goes first, so the commands meet a server without one, as on a desktop.
void unloadCableModules()
{
    std::istringstream modules(testbed::run("pactl list short modules"));
    std::vector<int> cable;
    for (std::string line; std::getline(modules, line);) {
        // stoi reads the index that starts the line and stops at the tab.
        if (line.find("corvane_cable") != std::string::npos) cable.push_back(std::stoi(line));
    }
    // Last listed first, so a module goes before any earlier one it builds on.
    for (auto it = cable.rbegin(); it != cable.rend(); ++it) testbed::unloadModule(*it);
}

TEST(VirtualCable, TheCommandsMakeCableInputAndCableOutput)
{
    if (!testbed::available()) GTEST_SKIP() << "needs the audio test bed (scripts/testbed.sh run)";
    testbed::OwnServer server;
    ASSERT_TRUE(server.running());
    unloadCableModules();
    ASSERT_EQ(testbed::run("pactl list short sinks").find("corvane_cable"), std::string::npos);

    for (const std::vector<std::string>& command : virtualCableCommands()) {
        SCOPED_TRACE(command[2]);
        EXPECT_EQ(runWithoutShell(command), 0);
    }
    EXPECT_NE(testbed::run("pactl list sources").find("Description: CABLE Output\n"), std::string::npos);
    AudioEngine::Ptr engine = AudioEngine::create();
    ASSERT_EQ(engine->outputDevices().size(), 1u);
    EXPECT_EQ(engine->outputDevices()[0].name, "CABLE Input");
    // rfind from position 0 gives 0 just when the name starts with CABLE.
    for (const DeviceInfo& mic : engine->captureDevices()) EXPECT_NE(mic.name.rfind("CABLE", 0), 0u) << mic.name;
}

}  // namespace
