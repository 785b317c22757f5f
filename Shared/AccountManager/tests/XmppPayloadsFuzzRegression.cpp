// Runs the XMPP payloads' fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps them
// clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The readers' numbers, markup and the parts of an address.
HALVANE_FUZZ_REGRESSION_TESTS(XmppPayloadsFuzzRegression, "Shared/AccountManager/tests/corpus-xmpp-payloads", 8,
                              FuzzBytes("\x00\x01\x02<>/='\"@&;#x\xc3\xa9\xef\xbf\xbf"), 0x4A1B, 2000)
