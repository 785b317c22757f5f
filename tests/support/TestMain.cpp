// Test entry point. The root logger has no appender of its own here: records
// only reach the capture appenders that tests install.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
