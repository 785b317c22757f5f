#pragma once
// The one "Range" form the local servers honour: a single byte range with a
// start, as players send it.

#include <cstdint>
#include <string>

namespace HttpByteRange {

// "bytes=" start "-" [end]: start and end, -1 for a missing end (and both -1
// for no header). False for anything else, a suffix range included.
bool Parse(const std::string* header, int64_t& start, int64_t& end);

}  // namespace HttpByteRange
