#pragma once
// The CALLBACK header of a GENA subscription: outside text, read by the
// device host and on its own by the fuzz entry point.

#include "HttpUrl.h"

#include <string>
#include <vector>

// The "<url><url>" list of a CALLBACK header, appended to `urls`; false when
// it is malformed (only http URLs are taken).
bool ParseGenaCallbacks(const std::string& text, std::vector<HttpUrl>& urls);
