#pragma once
// Songs for the music tests, made in a test's temporary folder with the
// command-line tools sox, lame, flac and ffmpeg (never downloaded).

#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Runs a fixture tool; a failure fails the running test with its output.
inline bool RunTool(const std::vector<std::string>& argv) {
    std::string output;
    const int status = RunProgram(argv, "", &output);
    EXPECT_EQ(status, 0) << argv[0] << ": " << output;
    return status == 0;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 16-bit sine of 440 Hz: `length` is a sox duration ("3", "1000000s").
inline bool MakeSine(const std::string& path, int rate, int channels, const std::string& length,
                     const std::string& bits = "16") {
    return RunTool({"sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", bits, path, "synth",
                    length, "sine", "440"});
}
