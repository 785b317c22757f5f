#include "AppStartup.h"

#include "AccountManager.h"
#include "AppObject.h"
#include "AppUtils.h"
#include "ConfigManager.h"
#include "DescriptorBudget.h"
#include "DesktopResources.h"
#include "PeerEngineStartup.h"
#include "VekTrace.h"

#include <QTranslator>

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char kSingleInstanceId[] = "HalvaneMediaUI";
const char kExistMessage[] = "Do I exist?";
constexpr int kExistTimeoutMs = 5000;

// Until the configuration sets up the log file, traces go to the standard
// error stream (a second copy ends before that).
void TraceToStandardError() {
    using namespace log4cxx;
    auto layout = std::make_shared<PatternLayout>(LOG4CXX_STR("%d{ISO8601} %-5p %m%n"));
    auto appender = std::make_shared<ConsoleAppender>(layout, ConsoleAppender::getSystemErr());
    Logger::getRootLogger()->addAppender(appender);
}

}  // namespace

void EndProcessNow() {
    fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // What the skipped exit handler would have done.
    __lsan_do_leak_check();
#endif
    _exit(0);
}

QString UpdateVersionFileUrl() {
    const ConfigXml& xml = TheConfig->GetXmlDefaults();
    return QStringLiteral("https://%1/updates/%2/version.txt")
        .arg(QString::fromStdString(xml.CommonConfig.UpdateServerName),
             QString::fromStdString(xml.DesktopConfig.UpdatePlatform));
}

void RunDesktopApplication(int argc, char** argv, const MainWindowFactory& makeWindow) {
    TraceToStandardError();
    // 1. The standard streams do not wait for stdio.
    std::ios::sync_with_stdio(false);
    // 2. Tray or taskbar presence is the main window's choice here.
    // 3. As many open files as the system lets this user have: every friend
    // online adds local servers, each with its connections. The servers'
    // connections share what is granted less a reserve for the rest.
    if (const int error = DescriptorBudget::RaiseOpenFileLimitAndSize(); error != 0)
        VEK_ERROR("Error setting maximum open files (%d)", error);
    // 4. Termination signals become the orderly shutdown, from now on.
    AppObject::InstallTerminationHandlers();
    // 5. The account thread.
    AccountManager::Initialize();
    // 6. The compiled-in resources.
    InitDesktopResources();
    // 7. The application object.
    auto app = std::make_unique<AppObject>(kSingleInstanceId, argc, argv);
    // 8. One instance per user.
    if (app->sendMessage(kExistMessage, kExistTimeoutMs)) {
        VEK_INFO("Other application is RUNNING");
        app.reset();
        EndProcessNow();
    }
    // 9. Closing the last window does not end the program.
    app->setQuitOnLastWindowClosed(false);
    // 10. Qt 6 takes byte strings and translations as UTF-8 already.
    // 11. The XML library for the media players' catalogues, and
    // 12. the engine side with all its members: TheConfig exists from here on.
    auto engine = std::make_unique<PeerEngineStartup>(argc, argv);
    // 13. Qt's application-wide proxy.
    AppUtils::InitQtNetworkProxyClient();
    // 14. The interface language.
    QTranslator translator;
    if (AppUtils::SetApplicationLocale(translator))
        app->installTranslator(&translator);
    // 15. Where updates are announced.
    const QString versionUrl = UpdateVersionFileUrl();
    VEK_INFO("Checking for updates from configurated location <%s>", versionUrl.toUtf8().constData());
    // 16. Qt 6's random generator seeds itself from the system.
    // 17. The main window, which a second copy's message activates.
    std::unique_ptr<QWidget> window = makeWindow(*app, versionUrl);
    app->setActivationWindow(window.get());
    // 18. The event loop, until the main window ends it.
    app->exec();
    // 19. Clean-up, then the end at once with status 0 whatever the loop
    // returned.
    engine.reset();
    window.reset();
    EndProcessNow();
}
