#pragma once
// A request path or object id in its pieces, as every server reads them.

#include <string>
#include <vector>

// The pieces of `path` between separators, one leading separator skipped;
// empty pieces are kept ("a//b" is "a", "", "b") and no trailing empty one
// is added.
std::vector<std::string> SplitRequestPath(const std::string& path, char separator = '/');
