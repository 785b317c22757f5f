#pragma once
// The photo tests' set-up of the image library and the XMP toolkit, once per
// test program, as the engine does it at start and end. Each program
// registers it once:
//
//     const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PhotoParserEnvironment);

#include "MediaFileParser.h"

#include <gtest/gtest.h>

class PhotoParserEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(MediaFileParser::InitializePhotoParser()); }
    void TearDown() override { MediaFileParser::CleanupPhotoParser(); }
};
