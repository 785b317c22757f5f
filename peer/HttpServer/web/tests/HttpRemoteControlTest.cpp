// The remote control of the desktop application: who may command it, the
// commands and options, and what never reaches a log.

#include "BuddyListXml.h"
#include "LoopbackSockets.h"
#include "NetworkNamespaces.h"
#include "RemoteControlTestSupport.h"
#include "TraceCapture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace appservertest;

class RemoteControl : public RemoteControlTest {
protected:
    // The stored friends: bob (music and photos) and another without groups.
    BuddyList SetFriends(const std::string& other) {
        BuddyList friends;
        // The second friend has no groups, so a test can tell friends with rights from friends
        // without. The list is returned for comparison with what the server later sends.
        friends.buddies.resize(2);
        friends.buddies[0].name = "bob";
        friends.buddies[0].groups = {"Music", "Photo"};
        friends.buddies[1].name = other;
        EXPECT_TRUE(Config().SetBuddyList(friends));
        return friends;
    }
};

// Only a POST over a loopback connection, with the token, naming this server
// as Host and (when it says) as Origin, and without a query, is carried out.
TEST_F(RemoteControl, OnlyThisComputersProgramsMayCommand) {
    const std::string port = std::to_string(_server->GetPort());
    // As long as the real token but certain to differ in the first character: a token that starts
    // with "a" gives a row of "b", any other a row of "a". The refusal therefore cannot come from
    // the length alone.
    const std::string wrongToken = std::string(_token.size(), _token[0] == 'a' ? 'b' : 'a');
    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string headers;  // all of them: Host and token included
        std::string statusLine;
        bool carriedOut;
    };
    const std::string token = std::string(HttpControlToken::kHeaderName) + ": " + _token + "\r\n";
    const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
    // Each refused case departs from the accepted request in one point, so a wrong status points
    // at the check concerned. The method is judged with a valid token present, which is why it
    // gives 405 and not 403.
    const Case cases[] = {
        {"without the token", "POST", "/Shutdown", host, "HTTP/1.1 403 Forbidden", false},
        {"a wrong token", "POST", "/Shutdown", host + HttpControlToken::kHeaderName + ": " + wrongToken + "\r\n",
         "HTTP/1.1 403 Forbidden", false},
        {"a shortened token", "POST", "/Shutdown",
         host + HttpControlToken::kHeaderName + ": " + _token.substr(1) + "\r\n", "HTTP/1.1 403 Forbidden", false},
        {"GET with the token", "GET", "/Shutdown", host + token, "HTTP/1.1 405 Method Not Allowed", false},
        {"HEAD with the token", "HEAD", "/Restart", host + token, "HTTP/1.1 405 Method Not Allowed", false},
        {"a foreign Origin", "POST", "/Shutdown", host + token + "Origin: http://evil.example\r\n",
         "HTTP/1.1 403 Forbidden", false},
        {"an Origin of another port", "POST", "/Shutdown", host + token + "Origin: http://127.0.0.1:1\r\n",
         "HTTP/1.1 403 Forbidden", false},
        {"a null Origin", "POST", "/Shutdown", host + token + "Origin: null\r\n", "HTTP/1.1 403 Forbidden", false},
        {"Host evil.example", "POST", "/Shutdown", "Host: evil.example\r\n" + token, "HTTP/1.1 403 Forbidden", false},
        {"Host of another port", "POST", "/Shutdown", "Host: 127.0.0.1:1\r\n" + token, "HTTP/1.1 403 Forbidden",
         false},
        {"no Host", "POST", "/Shutdown", token, "HTTP/1.1 403 Forbidden", false},
        {"a query", "POST", "/Shutdown?now=1", host + token, "HTTP/1.1 403 Forbidden", false},
        {"all of it", "POST", "/Shutdown", host + token, "HTTP/1.1 200 OK", true},
        {"as localhost", "POST", "/Shutdown", "Host: localhost:" + port + "\r\n" + token, "HTTP/1.1 200 OK", true},
        {"with its own Origin", "POST", "/Shutdown", host + token + "Origin: http://127.0.0.1:" + port + "\r\n",
         "HTTP/1.1 200 OK", true},
    };
    for (const Case& c : cases) {
        // Without this, a call recorded for an earlier case would be taken for one of this case.
        _ui->Clear();
        const Answer answer = Raw(c.method, c.target, "", c.headers);
        EXPECT_EQ(answer.statusLine, c.statusLine) << c.name << "\n" << answer.raw;
        // The status alone would not do: a refused command must not have reached the shell either.
        EXPECT_EQ(_ui->Calls(), c.carriedOut ? std::vector<std::string>{"Shutdown"} : std::vector<std::string>{})
            << c.name;
        if (!c.carriedOut) {
            // A refusal says why in a line of text, which HEAD leaves out.
            const HttpOutcome outcome = c.statusLine.find(" 405 ") != std::string::npos
                                            ? HttpOutcome::kMethodNotAllowed
                                            : HttpOutcome::kForbidden;
            EXPECT_EQ(answer.body, c.method == "HEAD" ? "" : HttpOutcomeOf(outcome).body) << c.name;
        }
    }
    // A 405 answer has to name the methods that are allowed. This asks on /Options, a path not
    // used in the table.
    EXPECT_NE(Raw("GET", "/Options", "", host + token).head.find("Allow: POST\r\n"), std::string::npos);
}

TEST_F(RemoteControl, ShutdownAndRestartAnswerWhatTheShellDid) {
    struct Case {
        std::string target;
        bool accept;
        std::string body;
        std::string call;
    };
    // With "/Shutdown/Restart" the first piece is dropped and the second decides, so the
    // application restarts and does not shut down.
    const Case cases[] = {
        {"/Shutdown", true, "Shutdown initiated...", "Shutdown"},
        {"/Restart", true, "Restart initiated...", "Restart"},
        // Two or more pieces: the first is dropped.
        {"/Options/Shutdown", true, "Shutdown initiated...", "Shutdown"},
        {"/Shutdown/Restart", true, "Restart initiated...", "Restart"},
        {"/Shutdown", false, "FAILED", "Shutdown"},
        {"/Restart", false, "FAILED", "Restart"},
    };
    for (const Case& c : cases) {
        _ui->Clear();
        // Sets what the shell will answer. The command is recorded in either case, so a declined
        // one still appears in the calls.
        _ui->Accept(c.accept);
        const Answer answer = Command(c.target);
        // The status is 200 even when the shell declines. A client has to read the body to learn
        // whether the command was carried out.
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.target;
        EXPECT_NE(answer.head.find("Content-Type: text/plain\r\n"), std::string::npos) << answer.raw;
        EXPECT_EQ(answer.body, c.body) << c.target;
        EXPECT_EQ(_ui->Calls(), std::vector<std::string>{c.call}) << c.target;
    }
    // No shell registered: nothing can be carried out.
    SetUiWrapper(nullptr);
    // The request itself is still accepted and answered; only the body reports the failure.
    EXPECT_EQ(Command("/Shutdown").body, "FAILED");
}

TEST_F(RemoteControl, PathsThatNameNoCommandAreNotFound) {
    const char* targets[] = {"/Options/x/y", "/Shutdownx", "/Options/Status", "/Shutdown//"};
    for (const char* target : targets) {
        // A valid option is sent along on purpose. If one of these paths were taken for /Options,
        // the sharing type checked at the end would have changed.
        const Answer answer = Command(target, "Music_Sharing=4");
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 404 File Not Found") << target << "\n" << answer.raw;
        EXPECT_EQ(answer.body, HttpOutcomeOf(HttpOutcome::kNotFound).body) << target;
    }
    // An option needs its form.
    EXPECT_EQ(Command("/Options").statusLine, "HTTP/1.1 404 File Not Found");
    EXPECT_TRUE(_ui->Calls().empty());
    EXPECT_EQ(Config().GetMusicFileSharingType(), ConfigManager::FileSharing_NotConfigured);
}

TEST_F(RemoteControl, OptionsStoreOrAskTheShell) {
    // bob and carol are the only stored friends. The ACL cases depend on that: mallory and "Bob"
    // in capitals match neither, so they fail before the shell is asked.
    SetFriends("carol");
    struct Case {
        std::string form;
        bool accept;
        std::string body;
        // An empty list means that the form was turned down without asking the shell, while FAILED
        // with a call means that the shell declined.
        std::vector<std::string> calls;
    };
    // Form text is decoded first: "Alice+Smith" becomes "Alice Smith" and "%40" becomes an at
    // sign. For an ACL only the exact word "true" grants a right, so "TRUE" and a missing field
    // both count as 0.
    const Case cases[] = {
        {"Invite_User=dave", true, "OK", {"InviteUser dave"}},
        {"Delete_User=bob", true, "OK", {"DeleteUser bob"}},
        {"Accept_User=erin", true, "OK", {"AcceptUserInvitation erin"}},
        {"Reject_User=erin", false, "FAILED", {"RejectUserInvitation erin"}},
        {"Account_Name=Alice+Smith&Account_Email=alice%40example.org", true, "OK",
         {"SetNameAndEmail Alice Smith / alice@example.org"}},
        {"ACL=set&user=bob&music=true&photo=false&video=false", true, "OK",
         {"SetBuddyACL bob music=1 photo=0 video=0"}},
        {"ACL=set&user=carol&music=TRUE&photo=true&video=true", true, "OK",
         {"SetBuddyACL carol music=0 photo=1 video=1"}},
        {"ACL=set&user=carol&music=true", false, "FAILED", {"SetBuddyACL carol music=1 photo=0 video=0"}},
        {"ACL=set&user=mallory&music=true&photo=true&video=true", true, "FAILED", {}},
        {"ACL=set&user=Bob&music=true", true, "FAILED", {}},
        {"ACL=drop&user=bob", true, "FAILED", {}},
        // The option is what the form begins with.
        {"user=bob&ACL=set&music=true", true, "FAILED", {}},
        {"Shutdown=1", true, "FAILED", {}},
    };
    for (const Case& c : cases) {
        _ui->Clear();
        _ui->Accept(c.accept);
        const Answer answer = Command("/Options", c.form);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK") << c.form;
        EXPECT_EQ(answer.body, c.body) << c.form;
        EXPECT_EQ(_ui->Calls(), c.calls) << c.form;
    }
}

TEST_F(RemoteControl, OptionsOfTheConfiguration) {
    // The number is the sharing type as stored: 4 reads back as FileSharing_None.
    Answer answer = Command("/Options", "Music_Sharing=4");
    EXPECT_EQ(answer.body, "OK");
    EXPECT_EQ(Config().GetMusicFileSharingType(), ConfigManager::FileSharing_None);
    answer = Command("/Restart", "Music_Sharing=3");  // /Restart with a form is the restart
    EXPECT_EQ(answer.body, "Restart initiated...");
    // Still the value from the first command, so the form sent with /Restart was ignored.
    EXPECT_EQ(Config().GetMusicFileSharingType(), ConfigManager::FileSharing_None);
    EXPECT_EQ(Command("/Options", "Music_Sharing=x1").body, "OK");  // no digits: 0
    EXPECT_EQ(Config().GetMusicFileSharingType(), ConfigManager::FileSharing_DefaultFolder);

    // The location setting is what the Computer_Name option changes, as the lines below read back.
    EXPECT_EQ(Command("/Options", "Computer_Name=Attic").body, "OK");
    VekUtf8String location;
    Config().GetLocation(location);
    EXPECT_EQ(location.ToStdString(), "Attic");
    // The calls are not cleared in this test, so this covers all its commands: the options went to
    // the configuration without involving the shell.
    EXPECT_EQ(_ui->Calls(), std::vector<std::string>{"Restart"});
}

TEST_F(RemoteControl, FriendsListIsTheBuddyListDocument) {
    // The ampersand in the name is there to show that the document escapes it.
    const BuddyList friends = SetFriends("carol & co");
    std::string expected;
    // The expected text comes from the same serializer, so the answer must match it byte for byte.
    ASSERT_TRUE(SerializeBuddyList(friends, expected));

    const Answer answer = Command("/Options", "ACL=get");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_NE(answer.head.find("Content-Type: text/xml\r\n"), std::string::npos) << answer.raw;
    EXPECT_EQ(answer.body, expected);
    // Needed before the next line: with fewer than three bytes the subtraction would wrap around
    // and substr would throw.
    ASSERT_GE(answer.body.size(), 3u);
    EXPECT_EQ(answer.body.substr(answer.body.size() - 3), ">\n\n");
    EXPECT_EQ(XmlLint(answer.body), "");
    EXPECT_NE(answer.body.find("<BuddyList>"), std::string::npos) << answer.body;
    EXPECT_EQ(ElementTexts(answer.body, "name"), (std::vector<std::string>{"bob", "carol &amp; co"}));
    // Two values in all, both of them bob's: a friend without groups adds no groups element.
    EXPECT_EQ(ElementTexts(answer.body, "groups"), (std::vector<std::string>{"Music", "Photo"}));
}

// The account's password never reaches a log: not from the form, not from a
// query (refused), not from the core's own request traces; the token neither.
TEST_F(RemoteControl, PasswordsAndTheTokenAreNeverTraced) {
    std::string error;
    ASSERT_TRUE(_session.StartSecretService(error)) << error;
    // Has to exist before the first command, or the traces of that command would be missing from
    // the search at the end.
    TraceCapture traces;  // debug level and up
    const std::string password = "Pa55-word-in-the-form";
    // One form may carry several settings. All three are stored, and the login also switches the
    // automatic logon on.
    Answer answer = Command("/Options", "Login_Info=carl&Password=" + password + "&Computer_Name=Cellar");
    EXPECT_EQ(answer.body, "OK");
    VekUtf8String text;
    Config().GetScreenName(text);
    EXPECT_EQ(text.ToStdString(), "carl");
    Config().GetPassword(text);
    EXPECT_EQ(text.ToStdString(), password);
    Config().GetLocation(text);
    EXPECT_EQ(text.ToStdString(), "Cellar");
    EXPECT_EQ(Config().GetAutoLogon(), ConfigManager::LoginStyle_Automatic);

    // Differs from the first password, so a hit in the log shows which of the two ways it came.
    const std::string queried = "Pa55-word-in-the-query";
    // Both targets also carry a valid form. They are refused because of the query alone, and the
    // form must not be carried out on the side.
    for (const std::string& target : {"/Options?Login_Info=eve&Password=" + queried,
                                      "/Options/Options?Login_Info=eve&Password=" + queried}) {
        answer = Command(target, "Login_Info=eve&Password=" + queried);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 403 Forbidden") << target;
    }
    Config().GetScreenName(text);
    // Still the name from the first form, so neither refused request stored anything.
    EXPECT_EQ(text.ToStdString(), "carl");

    const std::string log = traces.Dump();
    // Guards the checks that follow: an empty log would hold no password either, and they would
    // pass without proving anything.
    EXPECT_TRUE(traces.Contains("Login_Info")) << log;  // the option was traced, at debug level or above
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    EXPECT_EQ(log.find(queried), std::string::npos) << log;
    EXPECT_EQ(log.find(_token), std::string::npos) << log;
}

// The token: fresh for each run, readable by this user only, gone with the run.
TEST_F(RemoteControl, TokenFileIsPrivateAndGoesWithTheRun) {
    // Together with the next line: 64 lower-case hexadecimal digits and nothing else, so no line
    // break at the end either.
    EXPECT_EQ(_token.size(), 64u);
    EXPECT_EQ(_token.find_first_not_of("0123456789abcdef"), std::string::npos) << _token;
    struct stat info {};
    ASSERT_EQ(stat(_controlToken->FilePath().c_str(), &info), 0);
    // The mask leaves the permission bits and drops the file type. Only the owner may read and
    // write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
    const std::string folder = _controlToken->FilePath().substr(0, _controlToken->FilePath().rfind('/'));
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The folder is closed to others as well, since whoever may write to a folder can replace the
    // files in it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(folder, std::string(std::getenv("XDG_RUNTIME_DIR")) + "/HalvaneMedia");

    // The next run replaces it; the old one's end leaves the new one's file.
    auto next = HttpControlToken::Create();
    ASSERT_TRUE(next);
    // Both runs use the same path, so from here on the file holds the new token while the old
    // object keeps its own in memory.
    const std::string nextToken = ReadFile(next->FilePath());
    EXPECT_NE(nextToken, _token);
    EXPECT_FALSE(_controlToken->Matches(nextToken));
    EXPECT_TRUE(next->Matches(nextToken));
    // The server goes first, as it checks requests against the token object and must not outlive
    // it.
    _server.reset();
    _controlToken.reset();
    // The old token's end must not remove a file that by now belongs to the next run.
    EXPECT_EQ(ReadFile(next->FilePath()), nextToken);
    // Copied beforehand, because the object that knows the path is gone when the file is looked
    // for.
    const std::string path = next->FilePath();
    next.reset();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(RemoteControl, TokenNeedsAPrivateFolder) {
    const std::string open = _folder.Path() + "/open";
    // Mode 0755 lets other users read the folder, and that is enough for Create to refuse it.
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    TraceCapture traces;
    EXPECT_FALSE(HttpControlToken::Create(open));
    // The refusal comes before anything is written, so no token is left behind in the open folder.
    EXPECT_NE(access((open + "/api-token").c_str(), F_OK), 0);
    EXPECT_TRUE(traces.Contains("is not a private folder of this user", 3)) << traces.Dump();
    rmdir(open.c_str());
    // A server without a token refuses every command.
    HttpAppServer bare(*_cache, Content(), 0);
    // This server was built without the token argument. The request below carries the fixture's
    // token, which is valid elsewhere, and is still refused: having no token means that no command
    // passes.
    ASSERT_TRUE(bare.InitializeHttpServer());
    const std::string request = "POST /Shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bare.GetPort()) +
                                "\r\n" + HttpControlToken::kHeaderName + ": " + _token + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(SplitAnswer(httptest::Exchange(bare.GetPort(), request)).statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_TRUE(_ui->Calls().empty());
}

// The client side's start-up makes the token its servers check.
TEST_F(RemoteControl, StartedServersCheckTheRunsToken) {
    HttpAppServers servers;
    Config().GetHttpPort();
    ASSERT_TRUE(StartHttpAppServers(*_cache, Content(), Config(), servers));
    ASSERT_TRUE(servers.token);
    const std::string token = ReadFile(servers.token->FilePath());
    // The start-up makes a token of its own and does not take over the one from the fixture.
    EXPECT_NE(token, _token);
    const std::string port = std::to_string(servers.main->GetPort());
    const std::string request = "POST /Restart HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" +
                                HttpControlToken::kHeaderName + ": " + token + "\r\nConnection: close\r\n\r\n";
    // The answer shows both that the started server accepts the token in the file and that the
    // command reached the registered shell.
    EXPECT_EQ(SplitAnswer(httptest::Exchange(servers.main->GetPort(), request)).body, "Restart initiated...");
    const std::string path = servers.token->FilePath();
    // Assigning an empty object ends the servers and the token together, and the token's file goes
    // with them.
    servers = HttpAppServers();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A device of the local network reaches the web API but cannot command the
// application, token or not.
TEST_F(RemoteControl, NeighbourOfTheSameNetworkIsRefused) {
    NamespacePair pair("hvrc");
    // Network namespaces cannot be set up on every machine. The test is then skipped with the
    // reason instead of failing.
    if (!pair.SkipReason().empty())
        GTEST_SKIP() << pair.SkipReason();
    ASSERT_TRUE(pair.Configure({{"-n", pair.A(), "addr", "add", "10.77.3.1/24", "dev", pair.VethA()},
                                {"-n", pair.B(), "addr", "add", "10.77.3.2/24", "dev", pair.VethB()}}))
        << pair.SetupError();
    std::unique_ptr<HttpAppServer> server;
    std::string error;
    bool started = false;
    // A socket belongs to the namespace in which it is opened, so the server has to be started
    // inside A to listen on that side's address. The object itself is used from outside
    // afterwards.
    ASSERT_TRUE(RunInNamespace(
        pair.A(),
        [&] {
            server = std::make_unique<HttpAppServer>(*_cache, Content(), 0, _controlToken.get());
            started = server->InitializeHttpServer();
        },
        error))
        << error;
    ASSERT_TRUE(started);
    const std::string port = std::to_string(server->GetPort());
    Answer status;
    std::vector<Answer> commands;
    ASSERT_TRUE(RunInNamespace(
        pair.B(),
        [&] {
            // An ordinary request first. Without it a broken link between the namespaces could not
            // be told from a refusal.
            status = SplitAnswer(ExchangeWith("10.77.3.1", server->GetPort(),
                                              "GET /Status HTTP/1.1\r\nHost: 10.77.3.1:" + port +
                                                  "\r\nConnection: close\r\n\r\n"));
            // Sent once with the server's real address as Host and once with the loopback address.
            // The second shows that naming the loopback address is not enough: the connection
            // itself has to come over loopback.
            for (const std::string host : {"10.77.3.1:" + port, "127.0.0.1:" + port})
                commands.push_back(SplitAnswer(ExchangeWith("10.77.3.1", server->GetPort(),
                                                   "POST /Shutdown HTTP/1.1\r\nHost: " + host + "\r\n" +
                                                       HttpControlToken::kHeaderName + ": " + _token +
                                                       "\r\nConnection: close\r\n\r\n")));
        },
        error))
        << error;
    // Stopped before the checks, while both namespaces still exist.
    server.reset();
    EXPECT_EQ(status.statusLine, "HTTP/1.1 200 OK") << status.raw;  // the neighbour is served...
    // Both requests must have been made, or the loop below would pass without checking anything.
    ASSERT_EQ(commands.size(), 2u);
    for (const Answer& command : commands)
        EXPECT_EQ(command.statusLine, "HTTP/1.1 403 Forbidden") << command.raw;  // ...but not obeyed
    // The status lines say that the commands were refused; this confirms that nothing reached the
    // shell all the same.
    EXPECT_TRUE(_ui->Calls().empty());
}

}  // namespace
