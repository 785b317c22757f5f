/*
 * Holds one cleanup rule's four values; the constructor asserts both percentages within 0 to 100
 * and an age above 1.
 */
#include "CleanupPolicy.h"

#include "VekTrace.h"

CleanupPolicy::CleanupPolicy(XMediaType mediaType, int minCacheUsage, long minAge, int percentToKeep)
    : _minCacheUsage(minCacheUsage), _minAge(minAge), _percentToKeep(percentToKeep), _mediaType(mediaType) {
    VEK_ASSERT(_minCacheUsage >= 0&& _minCacheUsage <= 100);
    VEK_ASSERT(_minAge > 1);
    VEK_ASSERT(_percentToKeep >= 0&& _percentToKeep <= 100);
}
