#pragma once
// Photos for the tests, made on the spot with ImageMagick and tagged with
// exiftool in a private temporary folder, and what those tools read back from
// an image: nothing a test checks goes through the image library under test.

#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace photofixtures {

// ImageMagick's "convert" with these arguments; the last one is the output.
inline bool Convert(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    const int status = RunProgram(argv, "", &output);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
}

// A picture of that size: a smooth gradient, quick to make at any size.
inline bool MakePicture(const std::string& path, unsigned width, unsigned height,
                        const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments{"-size", std::to_string(width) + "x" + std::to_string(height),
                                       "gradient:orange-navy"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(path);
    return Convert(arguments);
}

// exiftool writing tags in place ("-overwrite_original": no backup file).
inline bool ExifTool(const std::string& path, const std::vector<std::string>& assignments) {
    std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
    argv.insert(argv.end(), assignments.begin(), assignments.end());
    argv.push_back(path);
    std::string output;
    const int status = RunProgram(argv, "", &output);
    EXPECT_EQ(status, 0) << output;
    return status == 0;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string& path, const uint8_t* bytes, size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return static_cast<bool>(out);
}

// What ImageMagick's "identify" reads from an image.
struct Identity {
    std::string format;  // "JPEG", "PNG", "GIF"
    unsigned width = 0;
    unsigned height = 0;
    unsigned quality = 0;  // JPEG quality estimate; other formats give their own
    unsigned depth = 0;    // bits per channel
    std::string type;      // "Palette", "TrueColor", ...
};

inline Identity Identify(const std::string& path) {
    std::string output;
    const int status = RunProgram({"identify", "-format", "%m %w %h %Q %z %[type]\n", path + "[0]"}, "", &output,
                                  ProgramErrors::Passed);
    EXPECT_EQ(status, 0) << path;
    Identity identity;
    std::istringstream(output) >> identity.format >> identity.width >> identity.height >> identity.quality >>
        identity.depth >> identity.type;
    return identity;
}

inline Identity IdentifyBytes(const TempFolder& folder, const uint8_t* bytes, size_t count,
                              const std::string& name = "identified") {
    const std::string path = folder.File(name);
    EXPECT_TRUE(WriteBytes(path, bytes, count));
    return Identify(path);
}

}  // namespace photofixtures
