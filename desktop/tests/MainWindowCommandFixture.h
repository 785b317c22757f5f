#pragma once
// A main window whose account operations a recording provider writes down,
// for the tests of the commands posted to it (the local command bridge and
// the web API's remote control through it).

#include "AccountManager.h"
#include "AccountSession.h"
#include "DesktopTestSupport.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "ThreadSyncHelpers.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <string>

class MainWindowCommandTest : public ::testing::Test {
protected:
    MainWindowCommandTest()
        : config(9, 9),
          manager([this](AccountManagementProviderCallbacks& callbacks) {
              auto made = std::make_unique<RecordingProvider>(callbacks);
              provider = made.get();
              return made;
          }) {
        AccountManager::_sInstance = &manager;
    }
    ~MainWindowCommandTest() override {
        if (window)
            QCoreApplication::removePostedEvents(window.get(), QEvent::User);
        DrainEngineRequests();
        window.reset();
        AccountManager::_sInstance = nullptr;
    }

    void MakeWindow() { window = std::make_unique<MainWindow>(nullptr, QString()); }

    void SignIn() {
        AccountLoginParameters parameters;
        parameters.screenName = "alice";
        parameters.password = "pw-alice";
        // A sign-out's disconnect is answered first, as the account layer would.
        if (window->m_userSession.State() == AccountSession::SessionDisconnecting)
            window->m_userSession.OnDisconnected(AccountManagerInterface::UserRequest);
        window->m_userSession.Login(parameters);
        window->m_userSession.OnLoggedIn(0x0100007f);
        ASSERT_TRUE(window->IsSignedIn());
    }

    // Delivers the posted commands, then waits for the account operation.
    bool Reached(const std::string& event) {
        QCoreApplication::sendPostedEvents(window.get(), QEvent::User);
        return provider != nullptr && WaitUntil([&] { return provider->log.Has(event); });
    }

    DesktopTestConfig config;
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    std::unique_ptr<MainWindow> window;
};
