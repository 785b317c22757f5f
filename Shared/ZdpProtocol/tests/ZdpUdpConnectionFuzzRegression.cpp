// Runs the UDP connection fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps every
// input that ever mattered clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Operation codes, stream ids, flags and packet numbers near the first.
HALVANE_FUZZ_REGRESSION_TESTS(ZdpUdpConnectionFuzzRegression,
                              "Shared/ZdpProtocol/tests/corpus-udp-connection",
                              6, FuzzBytes("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0f\x20\xff"),
                              0x5D90, 3000)
