// The player-profile files shipped in the resource folder. Without them no
// friend's player can be served, so a start-up that cannot read them ends.

#include "ConfigManager.h"

#include "VekTrace.h"
#include "XProfileClients.h"

#include <cstdio>
#include <cstdlib>

namespace {

template <class Clients>
int loadOrEnd(Clients& clients, const VekFilePath& path, const char* name) {
    const int result = clients.Load(path);
    if (result == kXProfileFileRead)
        return result;
    VEK_ERROR("Error loading %s with error %d", name, result);
    fprintf(stderr, "Halvane Media cannot start: the player profile file %s %s (error %d)\n",
            path.GetText(),
            result == kXProfileFileNotOpened ? "is missing or cannot be read"
                                             : "is not a valid profile file",
            result);
    fflush(stderr);
    exit(-1);
}

}  // namespace

int ConfigManager::GetMusicClients(MusicClients& clients) const {
    return loadOrEnd(clients, _folders.GetMusicClientsFile(), "MusicClients.xml");
}

int ConfigManager::GetPhotoClients(PhotoClients& clients) const {
    return loadOrEnd(clients, _folders.GetPhotoClientsFile(), "PhotoClients.xml");
}
