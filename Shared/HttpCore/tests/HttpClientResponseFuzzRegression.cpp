// Runs the HTTP answer fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Line ends, separators, digits of lengths and chunk sizes.
HALVANE_FUZZ_REGRESSION_TESTS(HttpClientResponseFuzzRegression,
                              "Shared/HttpCore/tests/corpus-client-response",
                              6, FuzzBytes("\r\n: ;\t0123456789abcdefF\x00\xff"),
                              0x4854, 20000)
