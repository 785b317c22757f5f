// Runs the media files' fuzz entry point over its stored corpus (songs made
// with lame, flac and ffmpeg, photos made with ImageMagick and tagged with
// exiftool, an XMP packet and metadata texts) and over a fixed budget of
// inputs mutated from it, so the normal test run keeps them clean under the
// sanitizers.

#include "FuzzInputs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// The readers' numbers, box and frame sizes, tag and marker bytes.
HALVANE_FUZZ_REGRESSION_TESTS(MediaFileFuzzRegression, "peer/ServerDatabase/tests/corpus-media-files", 16,
                              FuzzBytes("\x00\x01\x02\x03\x04\x05\x06\x08\x10\x7f\x80\xff\xd8\xe1\xfe:;,|\n"),
                              0x3ED1A, 1500)
