// The helpers that give test servers their loopback ports: a server whose
// port was taken between the choice and its start is started again on
// another one, and a closed port stays closed for as long as a test needs it.

#include "LoopbackSockets.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Listens on the port given as its argument, greets one client, and exits.
const char* const kGreetingServer =
    "import socket, sys\n"
    "s = socket.socket()\n"
    "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
    "s.listen()\n"
    "c, _ = s.accept()\n"
    "c.sendall(b'greeting')\n";

std::vector<std::string> greetingServer(uint16_t port) {
    return {"python3", "-c", kGreetingServer, std::to_string(port)};
}

TEST(ServersOnLoopback, AServerWhosePortWasTakenStartsAgainOnAnother) {
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    // The first port is taken by someone else's listener before the server
    // starts: the server fails to bind, while connects to that port succeed.
    int taker = -1;
    uint16_t takenPort = 0;
    int attempts = 0;
    ServiceProcess server;
    std::string error;
    const bool started = server.StartListening(
        [&](uint16_t port, std::string&) {
            if (++attempts == 1) {
                takenPort = port;
                taker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address = LoopbackAddress(port);
                EXPECT_EQ(0, bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
                EXPECT_EQ(0, listen(taker, 4));
            }
            return greetingServer(port);
        },
        folder.File("server.log"), error);
    ASSERT_TRUE(started) << error;
    EXPECT_EQ(2, attempts);
    EXPECT_NE(takenPort, server.Port());

    int client = ConnectLoopback(server.Port());
    ASSERT_GE(client, 0);
    EXPECT_EQ("greeting", ReadUntilClosed(client)) << "the port reaches the server started";
    close(client);
    close(taker);
    server.Stop();
}

TEST(ServersOnLoopback, AServerThatNeverListensFailsWithItsOutput) {
    TempFolder folder;
    ASSERT_TRUE(folder.Valid());
    int attempts = 0;
    ServiceProcess server;
    std::string error;
    EXPECT_FALSE(server.StartListening(
        [&](uint16_t, std::string&) {
            ++attempts;
            return std::vector<std::string>{"python3", "-c", "import sys; print('cannot start'); sys.exit(3)"};
        },
        folder.File("server.log"), error));
    EXPECT_EQ(5, attempts) << "a few attempts, each on another port";
    EXPECT_NE(std::string::npos, error.find("cannot start")) << error;

    attempts = 0;
    EXPECT_FALSE(server.StartListening(
        [&](uint16_t, std::string& why) {
            ++attempts;
            why = "no configuration";
            return std::vector<std::string>{};
        },
        folder.File("server.log"), error));
    EXPECT_EQ(1, attempts);
    EXPECT_EQ("no configuration", error);
}

TEST(ServersOnLoopback, AClosedPortRefusesConnections) {
    ClosedLoopbackPort closed;
    ASSERT_NE(0, closed.Port());
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(-1, ConnectLoopback(closed.Port()));
        EXPECT_EQ(ECONNREFUSED, errno);
    }
    // Nobody else can listen there meanwhile.
    int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(closed.Port());
    EXPECT_NE(0, bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    EXPECT_EQ(EADDRINUSE, errno);
    close(other);
}

}  // namespace
