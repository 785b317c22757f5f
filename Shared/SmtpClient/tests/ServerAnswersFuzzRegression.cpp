// Runs the server answers' fuzz entry point over its stored corpus and over a
// fixed budget of inputs mutated from it, so the normal test run keeps them
// clean under the sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The readers' numbers, reply codes, separators and the SOCKS5 bytes.
HALVANE_FUZZ_REGRESSION_TESTS(ServerAnswersFuzzRegression, "Shared/SmtpClient/tests/corpus-server-answers", 8,
                              FuzzBytes("\x00\x01\x02\x03\x04\x05\xff 0123459-\r\n./HTTP"), 0x5E7A, 3000)
