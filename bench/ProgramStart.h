#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// The program started as a process in `dir`, as an operator starts it, until its main window has
// been shown: it says so on its standard output (KVIRT_EXIT_WHEN_SHOWN) and then ends by itself,
// its ending not timed. On the offscreen platform, or with KVIRT_BENCH_DISPLAY set (say, under
// xvfb-run) on that X display. Nothing when it did not show its window.
inline std::optional<double> SecondsToWindowShown(const std::string& program,
                                                  const std::string& dir) {
    std::vector<std::string> env = {"KVIRT_EXIT_WHEN_SHOWN=1", "XDG_RUNTIME_DIR=/tmp"};
    if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
    const char* display = std::getenv("KVIRT_BENCH_DISPLAY");
    if (display != nullptr && *display != '\0') {
        env.push_back(std::string("DISPLAY=") + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        if (const char* auth = std::getenv("XAUTHORITY"))
            env.push_back(std::string("XAUTHORITY=") + auth);
    } else {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::nullopt;
    const auto started = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    char said[8] = {};
    const bool shown = read(pipeFds[0], said, sizeof said) > 0;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!shown || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return std::chrono::duration<double>(elapsed).count();
}
