// Runs the photo library rows' fuzz entry point over its stored corpus and
// over a fixed budget of inputs mutated from it, so the normal test run keeps
// them clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The value kinds, lengths and the bytes of large, small and odd numbers.
HALVANE_FUZZ_REGRESSION_TESTS(PhotoLibraryRowsFuzzRegression, "peer/ServerDatabase/tests/corpus-photo-library-rows",
                              5, FuzzBytes("\x00\x01\x02\x03\x04\x08\x7f\x80\xff\xf0\x7f\xf8"), 0x1D20, 1500)
