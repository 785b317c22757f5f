#pragma once
// What the folder benchmarks share to make and remove their generated
// libraries: a fixture tool run without a shell, and an entry remover for
// nftw.

#include <ftw.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace benchfiles {

// Runs a tool found on PATH; whether it exited with 0.
inline bool Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// For nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS).
inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace benchfiles
