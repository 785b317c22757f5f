/*
 * Prefixes a relative path with a compiled-in root; nothing checks that the result exists.
 */
#include "TestTree.h"

std::string SourceTreePath(const std::string& relative) {
    return std::string(HALVANE_TEST_SOURCE_ROOT) + "/" + relative;
}

std::string BuildTreePath(const std::string& relative) {
    return std::string(HALVANE_TEST_BUILD_ROOT) + "/" + relative;
}
