/*
 * Cuts a path at each separator in one pass from left to right; an empty path or a lone separator
 * gives no pieces.
 */
#include "HttpRequestPath.h"

std::vector<std::string> SplitRequestPath(const std::string& path, char separator) {
    std::vector<std::string> pieces;
    size_t start = !path.empty() && path[0] == separator ? 1 : 0;
    while (start < path.size()) {
        size_t end = path.find(separator, start);
        if (end == std::string::npos)
            end = path.size();
        pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}
