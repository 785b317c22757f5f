/*
 * Counts the entries of /proc/self/fd, leaving out the dot entries and the listing's own
 * descriptor.
 */
#include "VekDescriptors.h"

#include <dirent.h>

long VekOpenDescriptorCount() {
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    long count = 0;
    while (const dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(folder);
    return count - 1;
}
