#pragma once
// Splitting text at a separator character (display paths, request parameters).

#include <string>
#include <vector>

namespace StringUtils {

// Appends the pieces of `s` between separators to `pieces` (not cleared
// first). One separator at the very start is skipped; adjacent separators
// give an empty piece; a separator at the very end gives none after it. An
// empty text is a broken expectation and gives no pieces.
void TokenizeString(std::vector<std::string>& pieces, const char* s, char separator);

}  // namespace StringUtils
