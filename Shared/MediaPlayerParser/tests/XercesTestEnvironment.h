#pragma once
// The XML library is initialised once per test program, as the application
// does at start-up: a global test environment registered by including this
// header in one source file of the program.

#include "AppleXmlParser.h"

#include <gtest/gtest.h>

#include <memory>

class XercesTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { _library = std::make_unique<XercesLibraryScope>(); }
    void TearDown() override { _library.reset(); }

private:
    std::unique_ptr<XercesLibraryScope> _library;
};

inline ::testing::Environment* const g_xercesTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new XercesTestEnvironment);
