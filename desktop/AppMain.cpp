// halvane-media: the program's entry point. The desktop shell grows here; for
// now it sets up the console log and reports what the base runtime sees.

#include "VekPortC.h"
#include "VekTrace.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cstdio>
#include <cstring>

namespace {

void setUpConsoleLog() {
    auto layout = std::make_shared<log4cxx::PatternLayout>(
        "%d{yyyy-MM-dd HH:mm:ss,SSS Z} %p TId %t %m [%F:%L]%n");
    auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    VekTrace::SetDefaultLevel(VekTrace::kInfo);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (!strcmp(argv[1], "-v") || !strcmp(argv[1], "--version"))) {
        printf("Halvane Media %s\n", HALVANE_VERSION);
        return 0;
    }
    setUpConsoleLog();
    VEK_INFO("Halvane Media %s starting", HALVANE_VERSION);
    VEK_INFO("Clock reads %u ms", _Port_GetMilliSeconds());
    VEK_INFO("Halvane Media %s stopped", HALVANE_VERSION);
    return 0;
}
