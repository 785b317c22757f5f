#pragma once
// Runs the openssl command line on test data, as an independent reference
// for the ciphers. The data goes to its standard input, the key and IV as hex
// arguments; no shell is involved.

#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace opensslcommand {

using Bytes = std::vector<unsigned char>;

inline std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// Output of `openssl <args...>` with `input` as its standard input; fails the
// test when the command does not exit with 0.
inline Bytes Run(std::vector<std::string> args, const Bytes& input = {}) {
    args.insert(args.begin(), "openssl");
    std::string output;
    const int exitCode = RunProgram(args, std::string(input.begin(), input.end()), &output,
                                    ProgramErrors::Passed);
    EXPECT_TRUE(exitCode == 0) << "openssl " << args[1] << " failed";
    return Bytes(output.begin(), output.end());
}

}  // namespace opensslcommand
