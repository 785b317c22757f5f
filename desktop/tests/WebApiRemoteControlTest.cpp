// The engine's web API commanding the desktop application: an invitation
// option and a shutdown sent by a program of this computer reach the real
// local command bridge and the main window's session.

#include "ClientCache.h"
#include "ClientContentCache.h"
#include "FriendLinkRequests.h"
#include "HttpAppServer.h"
#include "LoopbackSockets.h"
#include "MainWindowCommandFixture.h"
#include "ServiceProcess.h"
#include "TraceCapture.h"
#include "UiWrapper.h"
#include "UiWrapperInterface.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class WebApiRemoteControl : public MainWindowCommandTest {
protected:
    void SetUp() override {
        token = HttpControlToken::Create(runtime.Path());
        ASSERT_TRUE(token);
        tokenText = ReadTextFile(token->FilePath());
        cache = std::make_unique<ClientCache>(links, VekFilePath(runtime.Path()));
        // Never started: the commands read no friend's file.
        content = std::make_unique<ClientContentCache>(links, *cache, VekFilePath(runtime.Path()), 1);
        server = std::make_unique<HttpAppServer>(*cache, *content, 0, token.get());
        ASSERT_TRUE(server->InitializeHttpServer());
    }
    // The server goes before the window.
    void TearDown() override { server.reset(); }

    // A form POST as the application's own programs send it; `variant`
    // changes one thing about it.
    enum class Variant { Proper, NoToken, ForeignOrigin, ForeignHost, Get };
    std::string Command(const std::string& target, const std::string& form = "",
                        Variant variant = Variant::Proper) {
        const std::string port = std::to_string(server->GetPort());
        const std::string method = variant == Variant::Get ? "GET " : "POST ";
        const std::string host = variant == Variant::ForeignHost ? "evil.example" : "127.0.0.1:" + port;
        std::string request = method + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (variant != Variant::NoToken)
            request += std::string(HttpControlToken::kHeaderName) + ": " + tokenText + "\r\n";
        if (variant == Variant::ForeignOrigin)
            request += "Origin: http://evil.example\r\n";
        if (!form.empty())
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\n";
        request += "Connection: close\r\n\r\n" + form;
        const std::string answer = ExchangeWith("127.0.0.1", server->GetPort(), request);
        const size_t body = answer.find("\r\n\r\n");
        return answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 && body != std::string::npos ? answer.substr(body + 4)
                                                                                           : answer;
    }

    TempFolder runtime{"halvane-webapi"};
    FriendLinkRequests links;
    std::unique_ptr<HttpControlToken> token;
    std::string tokenText;
    std::unique_ptr<ClientCache> cache;
    std::unique_ptr<ClientContentCache> content;
    std::unique_ptr<HttpAppServer> server;
};

TEST_F(WebApiRemoteControl, CommandsNeedAMainWindow) {
    EXPECT_EQ(GetUiWrapper(), nullptr);
    EXPECT_EQ(Command("/Shutdown"), "FAILED");
    EXPECT_EQ(Command("/Options", "Invite_User=bob"), "FAILED");
}

TEST_F(WebApiRemoteControl, RefusedInvitationsReachNoAccountOperation) {
    MakeWindow();
    SignIn();
    ASSERT_NE(GetUiWrapper(), nullptr);
    const struct {
        Variant variant;
        const char* friendName;
        const char* answer;  // the status line's start
    } refused[] = {
        {Variant::NoToken, "bob", "HTTP/1.1 403"},
        {Variant::ForeignOrigin, "carol", "HTTP/1.1 403"},
        {Variant::ForeignHost, "dave", "HTTP/1.1 403"},
        {Variant::Get, "erin", "HTTP/1.1 405"},
    };
    for (const auto& c : refused) {
        const std::string answer = Command("/Options", std::string("Invite_User=") + c.friendName, c.variant);
        EXPECT_EQ(answer.compare(0, 12, c.answer), 0) << c.friendName << ": " << answer;
    }
    // Whatever was posted is delivered; a proper invitation afterwards shows
    // that the refused ones would have been seen.
    EXPECT_EQ(Command("/Options", "Invite_User=frank"), "OK");
    ASSERT_TRUE(Reached("SendInvitation:frank/mpv"));
    for (const std::string& event : provider->log.Events()) {
        const bool invitation = event.rfind("SendInvitation:", 0) == 0;
        EXPECT_TRUE(!invitation || event == "SendInvitation:frank/mpv") << event;
    }
}

TEST_F(WebApiRemoteControl, InvitationReachesTheAccountAndShutdownTheWindow) {
    MakeWindow();
    SignIn();
    ASSERT_NE(GetUiWrapper(), nullptr);

    EXPECT_EQ(Command("/Options", "Invite_User=bob"), "OK");
    EXPECT_TRUE(Reached("SendInvitation:bob/mpv"));
    EXPECT_EQ(Command("/Options", "ACL=set&user=carol&music=true&photo=false&video=true"), "FAILED");  // no friend

    QSignalSpy stops(window.get(), &MainWindow::StopPeer);
    TraceCapture traces;
    EXPECT_EQ(Command("/Shutdown"), "Shutdown initiated...");
    QCoreApplication::sendPostedEvents(window.get(), QEvent::User);
    ASSERT_EQ(stops.count(), 1);
    EXPECT_FALSE(stops.at(0).at(0).toBool());
    EXPECT_FALSE(window->IsSignedIn());
    EXPECT_FALSE(window->isVisible());
    // The orderly shutdown: the loop ends once the engine has stopped.
    EXPECT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return traces.Contains("Exiting app");
    }));
    EXPECT_FALSE(traces.Contains("Killing app"));

    // Signed out, an invitation is refused by the shell; the window's end
    // withdraws the bridge.
    EXPECT_EQ(Command("/Options", "Invite_User=dave"), "FAILED");
    QCoreApplication::removePostedEvents(window.get(), QEvent::User);
    window.reset();
    EXPECT_EQ(GetUiWrapper(), nullptr);
}

}  // namespace
