// The music folder on Linux: what xdg-user-dir says, run with a fixed argument vector.
#include "music_folder.h"

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The first line xdg-user-dir prints for MUSIC, or empty where it can't run.
static std::string askXdgUserDir()
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-user-dir";
    char which[] = "MUSIC";
    char* argv[] = {program, which, nullptr};
    pid_t child = -1;
    const bool started = posix_spawnp(&child, program, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[512];
    ssize_t got = 0;
    while (started && output.size() < 4096 && (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (started) waitpid(child, &status, 0);
    if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return output.substr(0, output.find('\n'));
}

std::filesystem::path musicFolder()
{
    const char* home = std::getenv("HOME");
    // Without an absolute home folder, user-dirs.dirs' "$HOME/..." names a folder somewhere else.
    if (home == nullptr || !std::filesystem::path(home).is_absolute()) return {};
    const std::filesystem::path homeFolder = home;
    const std::filesystem::path named = askXdgUserDir();
    // xdg-user-dir answers the home folder itself where no music folder is set; a relative answer
    // would put the recordings wherever the program was started from.
    if (named.is_absolute() && named != homeFolder && named != homeFolder / "") return named;
    return homeFolder / "Music";
}
