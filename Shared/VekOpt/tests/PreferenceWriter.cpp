// A second process for the preference store's tests: writes through its own
// store on the domain of the environment it was started in.
//
//   PreferenceWriter set-int KEY NUMBER   one write; exit status 0 when stored
//   PreferenceWriter loop                 writes for ever, one line per round

#include "UserPreferencesPList.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    UserPreferencesPList store;
    if (argc == 4 && strcmp(argv[1], "set-int") == 0)
        return store.SetInt(VekUtf8String(argv[2]), atoi(argv[3])) ? 0 : 1;
    if (argc == 2 && strcmp(argv[1], "loop") == 0) {
        // Files of changing size, so that a write cut short would show.
        for (int32_t round = 1;; ++round) {
            std::vector<VekFilePath> folders;
            for (int i = 0; i < 50 + round % 200; ++i)
                folders.emplace_back("/media/folder number " + std::to_string(round + i));
            if (!store.SetInt(VekUtf8String("Round"), round) ||
                !store.SetFilepaths(VekUtf8String("Folders"), folders))
                return 1;
            printf("round %d\n", round);
            fflush(stdout);
        }
    }
    fprintf(stderr, "usage: %s set-int KEY NUMBER | loop\n", argv[0]);
    return 2;
}
