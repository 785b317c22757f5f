// Test entry point. The root logger's only appender of its own here is the
// check that fails a test on an undeclared assertion record (ExpectAssertion.h);
// other records only reach the capture appenders that tests install.
//
// The machine's system bus is out of every test's reach: the DMAP servers
// announce themselves to the DNS Service Discovery daemon there, which would
// carry test services onto the network. Tests that need the bus start a
// private one on the socket named here.

#include <gtest/gtest.h>

#include "ExpectAssertion.h"
#include "ServiceProcess.h"

#include <cstdlib>

// A sanitizer build's undefined-behaviour findings end the test program
// even when the run sets no options; one test lets its child go on past the
// checker's own reports and reads them (HttpConnectionLimitsTest.cpp).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + TestSystemBusSocket()).c_str(), 1);
    // The DNS Service Discovery library's notice that it is a compatibility layer.
    setenv("AVAHI_COMPAT_NOWARN", "1", 1);
    InstallUnexpectedAssertionCheck();
    return RUN_ALL_TESTS();
}
