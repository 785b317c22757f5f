// Where the traces go: the rolling log file of the executable, or the user's
// own logging set-up, and the trace level the user chose.

#include "ConfigLogging.h"

#include "VekTrace.h"

#include <log4cxx/helpers/class.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>
#include <log4cxx/spi/loggerrepository.h>

#include <array>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Sets up log4cxx at start-up and holds the trace level. initLogging takes the stored level first,
// then lets log4cxx read the user's own set-up or attaches a rolling file to the root logger, and
// last hands the level to VekTrace. ChangeTraceLevel serves both that start-up path and later
// changes, keeping the member, the stored preference and VekTrace in step.
constexpr const char* kTraceLevelKey = "Trace Level";
// Each line carries the time with milliseconds and zone, the level, the thread, the message, and
// the source file and line.
constexpr const char* kLogPattern = "%d{yyyy-MM-dd HH:mm:ss,SSS Z} %p TId %t %m [%F:%L]%n";
constexpr long kLogFileBytes = 5242880;
constexpr int kOlderLogFiles = 2;

// Stored names, by level; a stored text counts by its first three letters.
constexpr std::array<const char*, 4> kLevelNames = {"DEBUG", "INFO", "WARNING", "ERROR"};

// Ignores case and whatever follows the third letter: "warn" gives 2 and "Information" gives 1,
// while "er" is too short and gives -1, as does an unknown text.
int levelOfText(const VekUtf8String& text) {
    for (int level = 3; level >= 0; --level) {
        if (text.GetLength() >= 3 && strncasecmp(text.GetText(), kLevelNames[level], 3) == 0)
            return level;
    }
    return -1;
}

// Made by the library itself: its classes' sizes need not match what its
// headers tell a program built against them.
template <typename T>
std::shared_ptr<T> made(const char* className) {
    LOG4CXX_DECODE_CHAR(name, std::string(className));
    log4cxx::helpers::Object* object = log4cxx::helpers::Class::forName(name).newInstance();
    T* typed = dynamic_cast<T*>(object);
    // A failed cast leaves the new object without an owner, so it is freed here and the caller
    // gets an empty pointer.
    if (typed == nullptr)
        delete object;
    return std::shared_ptr<T>(typed);
}

// Makes all four parts before configuring any, so a false return leaves the root logger untouched.
bool attachRollingFile(const VekFilePath& file, const VekFilePath& pattern) {
    using namespace log4cxx;
    log4cxx::helpers::Pool pool;
    auto policy = made<rolling::FixedWindowRollingPolicy>(
        "org.apache.log4j.rolling.FixedWindowRollingPolicy");
    auto trigger = made<rolling::SizeBasedTriggeringPolicy>(
        "org.apache.log4j.rolling.SizeBasedTriggeringPolicy");
    auto appender =
        made<rolling::RollingFileAppender>("org.apache.log4j.rolling.RollingFileAppender");
    auto layout = made<PatternLayout>("org.apache.log4j.PatternLayout");
    if (!policy || !trigger || !appender || !layout)
        return false;
    // With indexes 1 to 2, a rollover drops copy 2, renames copy 1 to 2 and turns the current file
    // into copy 1.
    policy->setMinIndex(1);
    policy->setMaxIndex(kOlderLogFiles);
    LOG4CXX_DECODE_CHAR(patternText, pattern.ToStdString());
    policy->setFileNamePattern(patternText);
    policy->activateOptions(pool);
    trigger->setMaxFileSize(kLogFileBytes);
    trigger->activateOptions(pool);
    LOG4CXX_DECODE_CHAR(layoutText, std::string(kLogPattern));
    layout->setConversionPattern(layoutText);
    layout->activateOptions(pool);
    appender->setLayout(layout);
    LOG4CXX_DECODE_CHAR(fileText, file.ToStdString());
    appender->setFile(fileText);
    appender->setAppend(true);
    appender->setRollingPolicy(policy);
    appender->setTriggeringPolicy(trigger);
    // Activation opens the file with the settings made so far, so the layout, file name, append
    // mode and both policies must be set before it.
    appender->activateOptions(pool);
    Logger::getRootLogger()->addAppender(appender);
    // Marks log4cxx as configured, so that it does not run its own default set-up.
    LogManager::getLoggerRepository()->setConfigured(true);
    return true;
}

}  // namespace

ConfigLogging::ConfigLogging(const ConfigFolders& folders, ConfigPreferences& preferences)
    : _folders(folders), _preferences(preferences) {}

bool ConfigLogging::initLogging() {
    VekUtf8String stored;
    if (_preferences.Text(kTraceLevelKey, stored)) {
        const int level = levelOfText(stored);
        if (level >= 0)
            _traceLevel = level;
        else
            ChangeTraceLevel(VekTrace::kError);
    }
    const VekFilePath& userFolder = _folders.GetUserFolder();
    VekFilePath userSetUp = userFolder;
    VekPathUtils::AppendToPath(userSetUp, VekFilePath("config.log"));
    // The user's own logging set-up is optional: its absence is no error.
    struct stat st;
    if (!userFolder.IsEmpty() && ::stat(userSetUp.GetText(), &st) == 0)
        log4cxx::PropertyConfigurator::configure(log4cxx::File(userSetUp.GetText()));
    else
        attachRollingFile(_folders.GetLogFile(), _folders.GetLogFilePattern());
    // Also covers the case where no level was stored and the member still holds its initial 1.
    VekTrace::SetDefaultLevel(static_cast<unsigned>(_traceLevel.load()));
    return true;
}

void ConfigLogging::ChangeTraceLevel(unsigned level) {
    // This bound also protects the array index below: 3 is the highest level accepted, and a
    // negative number converted to unsigned is far above it.
    if (level >= kLevelNames.size())
        return;
    _traceLevel = static_cast<int>(level);
    _preferences.SetText(kTraceLevelKey, VekUtf8String(kLevelNames[level]));
    VekTrace::SetDefaultLevel(level);
}
