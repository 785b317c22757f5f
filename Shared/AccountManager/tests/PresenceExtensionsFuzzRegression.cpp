// Runs the presence extensions fuzz entry point over its stored corpus and
// over a fixed budget of inputs mutated from it, so the normal test run keeps
// every input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Markup, entity references and the nickname suffix's letters.
HALVANE_FUZZ_REGRESSION_TESTS(PresenceExtensionsFuzzRegression,
                              "Shared/AccountManager/tests/corpus-presence",
                              6, FuzzBytes("<>/='\"&;#x: _hv_pr0123456789abcdef\x00\xff"),
                              0x584D, 10000)
