#pragma once
// What the update tests share: the scripted HTTPS server on loopback with a
// throw-away authority's certificate, a configuration whose trusted CA file
// (the test's own) holds that authority, and a main window (the recording
// account provider behind its session) to parent the offers.

#include "AccountManager.h"
#include "DesktopTestSupport.h"
#include "LoginDlg.h"
#include "MainWindow.h"
#include "RecordingProvider.h"
#include "TlsTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <memory>
#include <string>

class UpdateFixture : public ::testing::Test {
protected:
    static constexpr int kWaitMs = 20000;  // a bound, not a timing

    UpdateFixture()
        : manager([](AccountManagementProviderCallbacks& callbacks) {
              return std::make_unique<RecordingProvider>(callbacks);
          }) {
        AccountManager::_sInstance = &manager;
    }
    ~UpdateFixture() override {
        window.reset();
        AccountManager::_sInstance = nullptr;
    }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(pki.Create(folder.Path(), error)) << error;
        TrustAuthority(pki.caCertificate);
        ASSERT_TRUE(server.Start(error, pki.serverCertificate, pki.serverKey)) << error;
        config = std::make_unique<DesktopTestConfig>(
            9, 9, "", "<DownloadPage>https://www.example.test/download/</DownloadPage>",
            "http://127.0.0.1", TrustedCaFileConfig(CaFile()));
        window = std::make_unique<MainWindow>(nullptr, QString());
        // The sign-in dialog the window's start opens is not wanted here.
        QApplication::processEvents();
        qDeleteAll(window->findChildren<LoginDlg*>());
    }

    std::string CaFile() const { return folder.File("trusted-ca.pem"); }
    // The trusted CA file holds `certificate` from now on (read by every
    // network manager made afterwards).
    void TrustAuthority(const std::string& certificate) {
        ASSERT_TRUE(WriteTextFile(CaFile(), ReadTextFile(certificate), 0644));
    }
    QString Url(const std::string& path) const { return QString::fromStdString(server.Url(path)); }

    TempFolder folder{"halvane-update"};
    TestPki pki;
    LoopbackHttpServer server;
    std::unique_ptr<DesktopTestConfig> config;
    AccountManager manager;
    std::unique_ptr<MainWindow> window;
};
