/*
 * Drives SimpleSmtpClient::SendMessage end to end over loopback sockets and checks the return
 * code, the error text, the traces and what the other side received. The first group of tests
 * sends to a Python mail server run as a separate process, then compares a summary of the captured
 * message with an expected text. The second group uses ScriptedSmtpServer, which plays back the
 * replies in a Script, records the client's lines in a Transcript and hands it over once its
 * thread has been joined. The last tests use a bare listener that accepts nothing, to show that no
 * connection was made or that a time-out applied. The fixture makes new certificates, TLS
 * contexts, folder and password for each test.
 */
#include "SimpleSmtpClient.h"

#include "LoopbackSockets.h"
#include "ServiceProcess.h"
#include "TlsTestSupport.h"
#include "TraceCapture.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include "TestTree.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also written to the credentials file that startMailServer hands to the Python server, so client
// and server agree on the account.
const char* const kUser = "mailuser";
// Expected for a certificate the client does not trust and also for a TLS handshake that never
// gets an answer.
const char* const kSecureConnectionFailed =
    "Unable to establish a secure connection to the mail server";

// Two lower-case digits a byte, so "\r\n" becomes "0d0a". Values with line breaks or non-ASCII
// bytes can then stand on one line of a summary and be compared exactly.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The bytes are taken as unsigned char because a plain char may be negative from 0x80 up, and
    // the shift would then give a negative index into digits.
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Wraps the given part list in the outermost level of a message. With "text/plain" the result is
// multipart/mixed, the outer boundary in parentheses, then [text/plain].
std::string outerStructure(const std::string& children) {
    return std::string("multipart/mixed(") + SimpleSmtpClient::kOuterBoundary + ")[" + children +
           "]";
}

// ---- the server's side of a scripted session ------------------------------

// Lines in, text out, in clear or, after StartTls, over TLS.
class ScriptedPeer {
public:
    // Neither the socket nor the context is owned: the destructor frees only the SSL object, and
    // both must outlive the peer.
    ScriptedPeer(int fd, SSL_CTX* context) : _fd(fd), _context(context) {
        timeval limit{5, 0};  // a failing client must not hold the server thread
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    ~ScriptedPeer() {
        if (_ssl)
            SSL_free(_ssl);
    }

    // Hands out one line without its CR LF and returns false once the peer closes, an error occurs
    // or the receive limit runs out. A single read may bring half a line or several; what follows
    // the first line break stays in _buffer for the next call. If "EHLO a\r\nSTA" arrives, the
    // caller gets "EHLO a" and "STA" waits for its remainder.
    bool ReadLine(std::string& line) {
        for (size_t end; (end = _buffer.find("\r\n")) == std::string::npos;) {
            char piece[4096];
            int got = _ssl ? SSL_read(_ssl, piece, sizeof(piece))
                           : static_cast<int>(recv(_fd, piece, sizeof(piece), 0));
            if (got <= 0)
                return false;
            _buffer.append(piece, static_cast<size_t>(got));
        }
        size_t end = _buffer.find("\r\n");
        line = _buffer.substr(0, end);
        // The 2 takes the CR LF away too; left in place, it would make the next call return an
        // empty line.
        _buffer.erase(0, end + 2);
        return true;
    }
    // Each piece is its own segment: the next follows after a pause.
    void Write(const std::vector<std::string>& pieces) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (_ssl)
                SSL_write(_ssl, pieces[i].data(), static_cast<int>(pieces[i].size()));
            else
                SendAllBytes(_fd, pieces[i]);
        }
    }
    void Write(const std::string& text) { Write(std::vector<std::string>{text}); }
    // Blocks until the client has completed the handshake or failed it. Once _ssl is set, ReadLine
    // and Write go through TLS, so the clear-text go-ahead has to be written before this call.
    bool StartTls() {
        _ssl = SSL_new(_context);
        SSL_set_fd(_ssl, _fd);
        return SSL_accept(_ssl) == 1;
    }

private:
    int _fd;
    SSL_CTX* _context;
    SSL* _ssl = nullptr;
    std::string _buffer;
};

// The defaults describe a session that succeeds, so a test replaces only the replies it is about.
// The greeting and the first EHLO reply are lists because each entry is sent as a separate piece.
struct Script {
    std::vector<std::string> greeting = {"220 halvane.test ESMTP\r\n"};
    std::vector<std::string> ehlo = {"250-halvane.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"};
    std::string startTlsReply = "220 2.0.0 Ready to start TLS\r\n";
    std::string userReply = "334 UGFzc3dvcmQ6\r\n";
};

// What the scripted server received: every command line and, apart, the data.
struct Transcript {
    // Includes the client's answers to the login prompts, as they too arrive through next() in
    // run().
    std::vector<std::string> lines;
    // Lines as they travelled, with doubled dots still in place and without the closing "." line.
    std::vector<std::string> data;
    // Set only after the final reply has been written, so a session that broke off at an earlier
    // step leaves it false.
    bool completed = false;
};

// A mail server that follows a script: answers each command in turn and
// stops (reading on until the client closes) at the first refusal.
class ScriptedSmtpServer {
public:
    // The handler captures this, and run() uses the context, the script and the transcript.
    // _server is therefore declared last: members are built in declaration order, so those three
    // exist before the handler can be called, and they are destroyed after it.
    ScriptedSmtpServer(SSL_CTX* context, Script script)
        : _context(context), _script(std::move(script)), _server([this](int fd) { run(fd); }) {
        // A client that gives up may close while run() is still writing; SIGPIPE would then end
        // the whole test process instead of failing one write.
        IgnoreSigPipe();
    }
    uint16_t Port() const { return _server.Port(); }
    // Joining first is what makes the transcript readable without a lock, since run() fills it on
    // the server's thread. Call it after SendMessage has returned, or the join waits for a session
    // that has not taken place.
    Transcript Finish() {
        _server.Join();
        return _transcript;
    }

private:
    // Replies go by position, not by what the client says: each next() takes one line, whatever it
    // holds. A full session records ten lines: EHLO, STARTTLS, EHLO again under TLS, AUTH LOGIN,
    // the user answer, the password answer, MAIL, RCPT, DATA and QUIT. Tests that care about a
    // command's text look it up in the transcript.
    void run(int fd) {
        ScriptedPeer peer(fd, _context);
        std::string line;
        auto next = [&] {
            if (!peer.ReadLine(line))
                return false;
            _transcript.lines.push_back(line);
            return true;
        };
        // Keeps recording after a refusal, so a command the client should not have sent becomes
        // the last line of the transcript and the test notices it. It ends when the client closes
        // or the receive limit passes.
        auto drain = [&] {
            while (next()) {
            }
        };
        peer.Write(_script.greeting);
        if (!next())
            return;
        peer.Write(_script.ehlo);
        if (!next())
            return;
        peer.Write(_script.startTlsReply);
        if (_script.startTlsReply[0] != '2')
            return drain();
        if (!peer.StartTls() || !next())
            return;
        // The second EHLO reply no longer offers STARTTLS, as the session is already encrypted.
        peer.Write("250-halvane.test\r\n250 AUTH LOGIN\r\n");
        if (!next())
            return;
        peer.Write("334 VXNlcm5hbWU6\r\n");
        if (!next())
            return;
        peer.Write(_script.userReply);
        if (_script.userReply[0] != '3')
            return drain();
        // The first of these answers the password line; the other three answer the sender, the
        // recipient and DATA in that order.
        const char* replies[] = {"235 2.7.0 Authentication successful\r\n", "250 2.1.0 OK\r\n",
                                 "250 2.1.5 OK\r\n", "354 End data with <CR><LF>.<CR><LF>\r\n"};
        for (const char* reply : replies) {
            if (!next())
                return;
            peer.Write(reply);
        }
        // Only a line that is exactly "." ends the data. A text line holding a single dot arrives
        // as ".." and is recorded like the others.
        while (peer.ReadLine(line) && line != ".")
            _transcript.data.push_back(line);
        peer.Write("250 2.0.0 Queued\r\n");
        if (!next())
            return;
        peer.Write("221 2.0.0 Bye\r\n");
        _transcript.completed = true;
    }

    SSL_CTX* _context;
    Script _script;
    Transcript _transcript;
    LoopbackServer _server;
};

// ---- fixture ---------------------------------------------------------------

class SimpleSmtpClientTest : public ::testing::Test {
protected:
    // Runs before each test. The order matters: the certificates are written into the folder, and
    // the contexts are loaded from those certificates. A failed ASSERT here makes googletest skip
    // the test body.
    void SetUp() override {
        ASSERT_TRUE(_folder.Valid());
        std::string error;
        ASSERT_TRUE(_pki.Create(_folder.Path(), error)) << error;
        _clientContext = MakeClientContext(_pki.caCertificate);
        _serverContext = MakeServerContext(_pki.serverCertificate, _pki.serverKey);
        ASSERT_TRUE(_clientContext && _serverContext);
        _password = RandomToken(16);
    }

    // aiosmtpd on a free loopback port; messages land in <folder>/mail.
    void startMailServer(const char* mode) {
        // One line for the user and one for the password; the script gets the path to this file,
        // not the password itself, on its command line.
        const std::string credentials = _folder.File("credentials");
        ASSERT_TRUE(WriteTextFile(credentials, std::string(kUser) + "\n" + _password + "\n"));
        std::string error;
        // The command is built in a callback because the port is known only once StartListening
        // supplies it. The same number is read back afterwards for the client to connect to.
        ASSERT_TRUE(_mailServer.StartListening(
            [&](uint16_t port, std::string&) {
                return std::vector<std::string>{
                    "/usr/bin/python3", SourceTreePath(SMTP_TEST_SCRIPTS_DIR "/smtp_test_server.py"),
                    std::to_string(port), _pki.serverCertificate, _pki.serverKey,
                    _folder.File("mail"), credentials, mode};
            },
            _folder.File("smtp.log"), error))
            << error;
        _mailPort = _mailServer.Port();
    }

    // The captured message as Python's email package reads it.
    std::string captured(int number) {
        // Standard output of the summary script becomes the return value. A non-zero exit is
        // recorded as a failure without ending the test, so the comparison that follows still
        // shows what was printed.
        std::string output;
        int status = RunProgram({"/usr/bin/python3", SourceTreePath(SMTP_TEST_SCRIPTS_DIR "/email_summary.py"),
                                 _folder.File("mail/" + std::to_string(number) + ".eml")},
                                "", &output);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = _folder.File(name);
        EXPECT_TRUE(WriteTextFile(path, bytes));
        return path;
    }

    // A valid message that tests alter one field at a time. Its text has a lone dot on a line,
    // which would end the data early if sent as it is, and bare line feeds, which mail does not
    // use.
    static SimpleSmtpMessage basicMessage() {
        SimpleSmtpMessage message;
        message.sender = "alice@halvane.test";
        message.recipient = "bob@halvane.test";
        message.subject = "Password reset";
        message.text = "Hello,\n.\nThe line above holds a single dot.\n";
        message.plainAscii = true;
        return message;
    }

    // Declared first so that it is destroyed last, after the mail server whose log and mail files
    // lie in it.
    TempFolder _folder{"smtpclient"};
    TestPki _pki;
    SslContextPtr _clientContext;
    SslContextPtr _serverContext;
    std::string _password;
    ServiceProcess _mailServer;
    uint16_t _mailPort = 0;
};

// ---- against a real mail server ----------------------------------------------

TEST_F(SimpleSmtpClientTest, RealServerReceivesMultipartMessageIntact) {
    startMailServer("starttls");
    std::string binary;
    // All 256 byte values, three times over, including NUL, CR and LF, so an attachment treated as
    // text anywhere on the way would come out changed.
    for (int i = 0; i < 3 * 256; ++i)
        binary += static_cast<char>(i);
    // Both quotes and non-ASCII letters: the name needs escaping as well as encoding in a header.
    const std::string quotedName = "R\xC3\xA9sum\xC3\xA9 \"final\".txt";
    SimpleSmtpMessage message = basicMessage();
    message.subject = "Rapport d'\xC3\xA9tat \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                      "\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88, long enough "
                      "for several encoded words";
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows; unsplit, \xA9e would be read as one escape. In the HTML below, c and d are written
    // as \x63 and \x64 for the same reason.
    message.text = "Bonjour,\r\n.\r\nLigne accentu\xC3\xA9" "e\r\n..deux points\r\n";
    message.plainAscii = false;
    message.html = "<p>Hello <b>\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9</b></p>\r\n.\r\n";
    // The middle file is never created. An attachment that cannot be read is left out with a
    // trace, and the message still goes out with the other two.
    message.attachments = {VekFilePath(writeFile("data.bin", binary)),
                           VekFilePath(_folder.File("missing.bin")),
                           VekFilePath(writeFile(quotedName, "r\xC3\xA9sum\xC3\xA9\n"))};

    // Has to exist before SendMessage runs, as the checks below look for traces written during the
    // call.
    TraceCapture capture;
    SimpleSmtpClient client("localhost", _mailPort, kUser, _password, _clientContext.get(),
                            SimpleSmtpClient::kStartTls);
    ASSERT_EQ(client.SendMessage(message), 0) << client.GetLastError().c_str() << capture.Dump();
    EXPECT_TRUE(capture.Contains("Unable to base64 encode the attachment " +
                                     _folder.File("missing.bin"),
                                 2));
    EXPECT_TRUE(capture.Contains("Successfully finished sending SMTP message", 1));
    EXPECT_FALSE(capture.Contains(_password)) << "the password reached a trace";

    // Compared as one text, so part order, nesting, decoded names and contents are all checked
    // together. Just two application/octet-stream parts are listed, as the missing file adds none,
    // and each attachment line expects the name twice before the bytes.
    const std::string expected =
        "X-Envelope-From=alice@halvane.test\n"
        "X-Envelope-To=bob@halvane.test\n"
        "X-Auth-User=mailuser\n"
        "From=alice@halvane.test\n"
        "To=bob@halvane.test\n"
        "Subject=" + hex(message.subject) + "\n" +
        "structure=" +
        outerStructure(std::string("multipart/alternative(") + SimpleSmtpClient::kInnerBoundary +
                       ")[text/plain,text/html],application/octet-stream,application/octet-stream") +
        "\n" +
        "text/plain=" + hex(message.text) + "\n" +
        "text/html=" + hex(message.html) + "\n" +
        "attachment=" + hex("data.bin") + ":" + hex("data.bin") + ":" + hex(binary) + "\n" +
        "attachment=" + hex(quotedName) + ":" + hex(quotedName) + ":" +
        hex("r\xC3\xA9sum\xC3\xA9\n") + "\n" +
        "defects=0\n";
    EXPECT_EQ(captured(1), expected);
}

// TLS from the first byte; a 7-bit text with lines that start with "." (and
// bare line feeds) arrives intact, with mail's line ends.
TEST_F(SimpleSmtpClientTest, RealServerOverImplicitTlsKeepsDotLines) {
    startMailServer("implicit");
    SimpleSmtpMessage message = basicMessage();
    // Mixes line ends on purpose. Each bare "\n" should come back as "\r\n", while an existing
    // "\r\n" must not gain a second CR; "Hello,\n.\n" is thus expected as "Hello,\r\n.\r\n". The
    // final "end" has no line break, and none may be added.
    message.text = "Hello,\n.\nmiddle\r\n.leading dot\r\n..\r\nend";
    SimpleSmtpClient client("localhost", _mailPort, kUser, _password, _clientContext.get(),
                            SimpleSmtpClient::kImplicitTls);
    ASSERT_EQ(client.SendMessage(message), 0) << client.GetLastError().c_str();
    const std::string expected = "X-Envelope-From=alice@halvane.test\n"
                                 "X-Envelope-To=bob@halvane.test\n"
                                 "X-Auth-User=mailuser\n"
                                 "From=alice@halvane.test\n"
                                 "To=bob@halvane.test\n"
                                 "Subject=" + hex(message.subject) + "\n" +
                                 "structure=" + outerStructure("text/plain") + "\n" +
                                 "text/plain=" +
                                 hex("Hello,\r\n.\r\nmiddle\r\n.leading dot\r\n..\r\nend") + "\n" +
                                 "defects=0\n";
    EXPECT_EQ(captured(1), expected);
}

TEST_F(SimpleSmtpClientTest, RealServerRefusalsGiveTheirErrorText) {
    startMailServer("starttls");
    // Trusts an authority that did not issue the server's certificate. The case table keeps only
    // the raw pointer, so this owner has to live until the loop is done.
    SslContextPtr otherCa = MakeClientContext(_pki.otherCaCertificate);
    ASSERT_TRUE(otherCa);
    const struct {
        const char* label;
        std::string password;
        SSL_CTX* context;
        std::string error;
    } cases[] = {
        {"wrong password", "not-" + _password, _clientContext.get(),
         "SMTP password rejected: 535 5.7.8 Authentication credentials invalid\r"},
        {"server certificate from another authority", _password, otherCa.get(),
         kSecureConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TraceCapture capture;
        SimpleSmtpClient client("localhost", _mailPort, kUser, c.password, c.context,
                                SimpleSmtpClient::kStartTls);
        EXPECT_EQ(client.SendMessage(basicMessage()), -1);
        EXPECT_EQ(client.GetLastError().ToStdString(), c.error);
        EXPECT_TRUE(capture.Contains(c.error, 3)) << capture.Dump();
    }
    // No case may have delivered anything, so there must be no content under the number the first
    // message would get.
    EXPECT_EQ(ReadTextFile(_folder.File("mail/1.eml")), "");
}

// ---- against scripted servers ------------------------------------------------

// A reply is read up to its last line, however the server's segments fall.
TEST_F(SimpleSmtpClientTest, RepliesSplitAcrossSegmentsAreReadWhole) {
    const struct {
        const char* label;
        std::vector<std::string> greeting;
        std::vector<std::string> ehlo;
    } cases[] = {
        {"EHLO reply split between lines", {"220 halvane.test ESMTP\r\n"},
         {"250-halvane.test\r\n", "250-STARTTLS\r\n250 AUTH LOGIN\r\n"}},
        {"EHLO reply split inside a line", {"220 halvane.test ESMTP\r\n"},
         {"250-halvane.te", "st\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"}},
        {"last line split after its code", {"220 halvane.test ESMTP\r\n"},
         {"250-halvane.test\r\n250-STARTTLS\r\n250", " AUTH LOGIN\r\n"}},
        {"greeting of two lines in two segments", {"220-halvane.test ESMTP\r\n", "220 ready\r\n"},
         {"250-halvane.test\r\n250 STARTTLS\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Script script;
        script.greeting = c.greeting;
        script.ehlo = c.ehlo;
        ScriptedSmtpServer server(_serverContext.get(), script);
        SimpleSmtpClient client("localhost", server.Port(), kUser, _password,
                                _clientContext.get(), SimpleSmtpClient::kStartTls);
        EXPECT_EQ(client.SendMessage(basicMessage()), 0) << client.GetLastError().c_str();
        Transcript transcript = server.Finish();
        EXPECT_TRUE(transcript.completed);
        // Fatal, unlike the checks around it, because the next two lines index into the vector.
        ASSERT_GE(transcript.lines.size(), 2u);
        EXPECT_EQ(transcript.lines[0], "EHLO localhost");
        EXPECT_EQ(transcript.lines[1], "STARTTLS");
        // The line holding only "." travels with its dot doubled.
        auto dotLine = std::find(transcript.data.begin(), transcript.data.end(), "..");
        EXPECT_NE(dotLine, transcript.data.end());
    }
}

// A refusal ends the exchange at once: no further command, not even QUIT,
// and never the account's name or password before TLS.
TEST_F(SimpleSmtpClientTest, ScriptedRefusalsStopTheExchange) {
    const struct {
        const char* label;
        std::string startTlsReply;
        std::string userReply;
        std::string error;
        std::string lastLine;
    } cases[] = {
        {"user rejected", "220 2.0.0 Ready to start TLS\r\n", "535 5.7.8 Unknown user\r\n",
         "SMTP user rejected: 535 5.7.8 Unknown user\r", "bWFpbHVzZXI="},
        {"no STARTTLS", "502 5.5.1 Not implemented\r\n", "", 
         "SMTP STARTTLS command failed: 502 5.5.1 Not implemented\r", "STARTTLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Script script;
        script.startTlsReply = c.startTlsReply;
        script.userReply = c.userReply;
        ScriptedSmtpServer server(_serverContext.get(), script);
        SimpleSmtpClient client("localhost", server.Port(), kUser, _password,
                                _clientContext.get(), SimpleSmtpClient::kStartTls);
        EXPECT_EQ(client.SendMessage(basicMessage()), -1);
        EXPECT_EQ(client.GetLastError().ToStdString(), c.error);
        // The client is still in scope here, so the drain ends promptly only if SendMessage closed
        // its connection before returning.
        Transcript transcript = server.Finish();
        ASSERT_FALSE(transcript.lines.empty());
        EXPECT_EQ(transcript.lines.back(), c.lastLine);
    }
}

// Nothing with a line break of its own reaches a header or command line: the
// message is refused before a connection is even made.
TEST_F(SimpleSmtpClientTest, UnsafeFieldsAreRefusedBeforeAnythingIsSent) {
    const struct {
        const char* label;
        // A plain function pointer is enough because the lambdas capture nothing; the folder is
        // passed in for the case that builds a path.
        void (*change)(SimpleSmtpMessage&, const std::string& folder);
        const char* error;
    } cases[] = {
        {"CR LF in the recipient",
         [](SimpleSmtpMessage& m, const std::string&) {
             m.recipient = "bob@halvane.test>\r\nRCPT TO:<eve@evil.test";
         },
         "Invalid recipient address"},
        {"LF alone in the recipient",
         [](SimpleSmtpMessage& m, const std::string&) { m.recipient = "bob@halvane.test\n"; },
         "Invalid recipient address"},
        {"angle bracket in the recipient",
         [](SimpleSmtpMessage& m, const std::string&) { m.recipient = "bob@x.test> NOTIFY=NEVER"; },
         "Invalid recipient address"},
        {"empty recipient", [](SimpleSmtpMessage& m, const std::string&) { m.recipient.clear(); },
         "Invalid recipient address"},
        {"CR in the sender",
         [](SimpleSmtpMessage& m, const std::string&) { m.sender = "alice@halvane.test\r"; },
         "Invalid sender address"},
        {"header in the reply-to address",
         [](SimpleSmtpMessage& m, const std::string&) {
             m.replyTo = "bob@halvane.test\r\nBcc: eve@evil.test";
         },
         "Invalid reply-to address"},
        {"header in the subject",
         [](SimpleSmtpMessage& m, const std::string&) { m.subject = "Hi\r\nBcc: eve@evil.test"; },
         "Invalid subject"},
        {"control character in the subject",
         [](SimpleSmtpMessage& m, const std::string&) { m.subject = "Hi\x1b[2J"; },
         "Invalid subject"},
        {"line break in an attachment name",
         [](SimpleSmtpMessage& m, const std::string& folder) {
             // The file does not exist, yet the error is about its name. A missing file alone is
             // skipped, as an earlier test shows, whereas a bad name refuses the whole message.
             m.attachments = {VekFilePath(folder + "/report\r\nX-Evil: 1.txt")};
         },
         "Invalid attachment name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Renewed for each case, so a connection left waiting by one case cannot be counted
        // against the next.
        LoopbackListener listener;
        SimpleSmtpMessage message = basicMessage();
        c.change(message, _folder.Path());
        SimpleSmtpClient client("localhost", listener.Port(), kUser, _password,
                                _clientContext.get(), SimpleSmtpClient::kStartTls);
        EXPECT_EQ(client.SendMessage(message), -1);
        EXPECT_EQ(client.GetLastError().ToStdString(), c.error);
        // A connect would have completed before SendMessage returned.
        int connection = listener.Accept(0);
        EXPECT_EQ(connection, -1) << "a connection was made";
        if (connection >= 0)
            close(connection);
    }
}

// A server that accepts the connection and never speaks holds the caller
// only for the time-out.
TEST_F(SimpleSmtpClientTest, SilentServerTimesOut) {
    // The listener never calls accept, but the system still completes the TCP connection, so the
    // client gets as far as waiting for data. With kStartTls it waits for the greeting; with
    // kImplicitTls it waits inside the handshake, hence the different error.
    const struct {
        const char* label;
        SimpleSmtpClient::TlsMode mode;
        const char* error;
    } cases[] = {
        {"no greeting", SimpleSmtpClient::kStartTls, "Timed out while waiting for the SMTP server"},
        {"no TLS handshake", SimpleSmtpClient::kImplicitTls, kSecureConnectionFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LoopbackListener silent;
        SimpleSmtpClient client("localhost", silent.Port(), kUser, _password,
                                _clientContext.get(), c.mode);
        client.SetTimeouts(400, 400);
        const auto start = Clock::now();
        EXPECT_EQ(client.SendMessage(basicMessage()), -1);
        // The bound is loose so that a busy machine does not fail the test.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(client.GetLastError().ToStdString(), c.error);
    }
}

}  // namespace
