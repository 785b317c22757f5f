// Runs the library files' fuzz entry point over its stored corpus (a music
// library, a photo album file, entities, non-characters, cut and mislabelled
// files) and over a fixed budget of inputs mutated from it, so the normal test
// run keeps them clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Markup, escapes and the bytes of the non-characters.
HALVANE_FUZZ_REGRESSION_TESTS(LibraryFileFuzzRegression, "peer/ServerDatabase/tests/corpus-library-files", 6,
                              FuzzBytes("<>/&;#%=\"'![]\x00\xef\xbf\xbe\xf4\x8f"), 0x11B5, 1500)
