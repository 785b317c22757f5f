// Test entry point. The root logger's only appender of its own here is the
// check that fails a test on an undeclared assertion record (ExpectAssertion.h);
// other records only reach the capture appenders that tests install.

#include <gtest/gtest.h>

#include "ExpectAssertion.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    InstallUnexpectedAssertionCheck();
    return RUN_ALL_TESTS();
}
