// Runs the update inputs fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Separators and digits of the version file; tar's octal fields and
// name bytes.
HALVANE_FUZZ_REGRESSION_TESTS(UpdateInputsFuzzRegression,
                              "desktop/tests/corpus-update-inputs",
                              6, FuzzBytes("=\r\n \t01234567VERMINURLINTREL./\x00\xff"),
                              0x5550, 3000)
