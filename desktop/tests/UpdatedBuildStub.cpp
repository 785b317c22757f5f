// A newer build of the program as the update checks install it: started by
// the relauncher from the swapped-in tree, it writes its build number into
// the program's log (the per-user state folder's HalvaneMedia/HalvaneMedia.log)
// and ends.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int main() {
    const char* state = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    std::string folder;
    if (state != nullptr && *state == '/') {
        folder = state;
    } else if (home != nullptr && *home == '/') {
        folder = std::string(home) + "/.local";
        mkdir(folder.c_str(), 0700);
        folder += "/state";
    } else {
        return 1;
    }
    mkdir(folder.c_str(), 0700);
    folder += "/HalvaneMedia";
    mkdir(folder.c_str(), 0700);
    FILE* log = fopen((folder + "/HalvaneMedia.log").c_str(), "a");
    if (log == nullptr)
        return 1;
    fprintf(log, "HalvaneMedia build %d started (pid %d)\n", HALVANE_STUB_BUILD, static_cast<int>(getpid()));
    return fclose(log) == 0 ? 0 : 1;
}
