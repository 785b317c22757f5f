#pragma once
// One rule of the content cache's cleanup: while the cache of a media type is
// fuller than a share of its limit, data unused for longer than an age loses
// all but a share of each file (raw music) or goes file by file (transcoded
// music and photos).

#include "XFileEnums.h"

class CleanupPolicy {
public:
    // Out-of-range values are traced as broken expectations and kept.
    CleanupPolicy(XMediaType mediaType, int minCacheUsage, long minAge, int percentToKeep);

    int MinCacheUsage() const { return _minCacheUsage; }  // percent of the limit
    long MinAge() const { return _minAge; }               // seconds
    int PercentToKeep() const { return _percentToKeep; }
    XMediaType MediaType() const { return _mediaType; }

    bool operator==(const CleanupPolicy& other) const {
        return _minCacheUsage == other._minCacheUsage && _minAge == other._minAge &&
               _percentToKeep == other._percentToKeep && _mediaType == other._mediaType;
    }

private:
    int _minCacheUsage;
    long _minAge;
    int _percentToKeep;
    XMediaType _mediaType;
};
