// Fuzz entry point: what outside servers answer this client before anything
// of theirs is trusted. The first byte picks the server: a web proxy's
// answer to CONNECT, a SOCKS5 proxy's replies (the next byte: with a user
// name or without, to a host name or to an address) or a mail server's
// replies to the whole dialogue of one message. The rest is everything the
// server sends, then it closes: the client reads it from a socket pair, as
// from the network, and what it writes is left unread.
//
// A tunnel is taken only after a 200 answer or a SOCKS5 success; a mail
// reply is always a terminated text within its buffer, and a command is
// taken only when its reply starts with the expected code.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include "ClientConnection.h"
#include "FuzzInvariant.h"
#include "FuzzScratch.h"
#include "NetworkProxy.h"
#include "SimpleSmtpClient.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("server answers", what, gData, gSize); }

// A connected pair: the client's end, and the server's end that has sent
// the answer (as much of it as the pair holds) and shut its sending half.
// The server's end stays open, so the client's writes never meet a closed
// socket.
class AnsweredSocket {
public:
    AnsweredSocket(const uint8_t* data, size_t size) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            fail("no socket pair");
        _client = ends[0];
        _server = ends[1];
        fcntl(_server, F_SETFL, fcntl(_server, F_GETFL) | O_NONBLOCK);
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = send(_server, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        shutdown(_server, SHUT_WR);
    }
    ~AnsweredSocket() {
        if (_client >= 0)
            close(_client);
        close(_server);
    }
    AnsweredSocket(const AnsweredSocket&) = delete;
    AnsweredSocket& operator=(const AnsweredSocket&) = delete;

    int Client() const { return _client; }
    // The client's end, for a caller that closes it itself.
    int TakeClient() {
        const int socket = _client;
        _client = -1;
        return socket;
    }

private:
    int _client = -1;
    int _server = -1;
};

HostAddress destination(bool byName) {
    HostAddress to;
    to.port = 443;
    if (byName) {
        to.kind = HostAddress::kHostName;
        to.hostName = "media.example.test";
    } else {
        to.kind = HostAddress::kAddress;
        to.address.sin_family = AF_INET;
        to.address.sin_port = htons(443);
        to.address.sin_addr.s_addr = htonl(0x0A000001);
    }
    return to;
}

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

void readConnectAnswer(const uint8_t* data, size_t size) {
    AnsweredSocket socket(data, size);
    const int taken = NetworkProxy::HttpTunnelConnect(socket.Client(), destination(true), "user", "secret");
    const std::string answer(reinterpret_cast<const char*>(data), size);
    if (taken == 0 && !startsWith(answer, "HTTP/"))
        fail("a tunnel was taken without an HTTP answer");
    if (taken == 0 && answer.find(" 200") == std::string::npos)
        fail("a tunnel was taken without a 200 answer");
    if (NetworkProxy::CheckHttpResponse(answer) == 0 && answer.find("200") == std::string::npos)
        fail("an answer without 200 was checked as one");
}

void readSocks5Replies(const uint8_t* data, size_t size) {
    if (size < 1)
        return;
    const bool withUser = (data[0] & 1) != 0;
    const bool byName = (data[0] & 2) != 0;
    AnsweredSocket socket(data + 1, size - 1);
    const int taken = NetworkProxy::Socks5Connect(socket.Client(), destination(byName), withUser ? "user" : "",
                                                  withUser ? "secret" : "");
    // Version 5 and method first, then the connect reply (version 5, 0).
    if (taken == 0 && (size < 3 || data[1] != 5))
        fail("a SOCKS5 tunnel was taken without a version-5 answer");
}

// The mail server's replies, one command of the dialogue after the other,
// over a plain connection.
void readMailReplies(const uint8_t* data, size_t size) {
    static const struct {
        const char* command;
        const char* code;
    } kDialogue[] = {
        {"EHLO localhost\r\n", "250"}, {"AUTH LOGIN\r\n", "334"},      {"dXNlcg==\r\n", "334"},
        {"c2VjcmV0\r\n", "235"},       {"MAIL FROM:<a@b.test>\r\n", "250"}, {"RCPT TO:<c@d.test>\r\n", "250"},
        {"DATA\r\n", "354"},           {"\r\n.\r\n", "250"},           {"QUIT\r\n", "221"},
    };
    AnsweredSocket socket(data, size);
    SimpleSmtpClient client("mail.example.test", 587, "user", "secret", nullptr, SimpleSmtpClient::kStartTls);
    client.SetTimeouts(1000, 1000);
    ClientConnection connection(socket.TakeClient(), sockaddr_in{}, false, "mail.example.test", nullptr, nullptr,
                                false);
    char reply[SimpleSmtpClient::kReplyBufferSize];
    std::memset(reply, 'x', sizeof(reply));
    if (client.Recv(connection, reply, sizeof(reply)) <= 0)
        return;
    if (strnlen(reply, sizeof(reply)) == sizeof(reply))
        fail("a greeting without its terminating zero");
    for (const auto& step : kDialogue) {
        std::memset(reply, 'x', sizeof(reply));
        const bool taken =
            client.ExecuteCommand(connection, step.command, reply, sizeof(reply), step.code, "refused: ");
        if (strnlen(reply, sizeof(reply)) == sizeof(reply))
            fail("a reply without its terminating zero");
        if (taken && strncmp(reply, step.code, 3) != 0)
            fail("a command was taken with a reply of another code");
        if (!taken)
            return;
    }
}

const FuzzReader kReaders[] = {readConnectAnswer, readSocks5Replies, readMailReplies};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gData = data;
    gSize = size;
    RunFuzzReader(kReaders, data, size);
    return 0;
}
