// One peer of a UDP connection in a process of its own, for the transfer
// and liveness tests:
//
//   ZdpUdpPeer <first|second|hold> <peer port> <behaviour> <streams>
//              <request bytes> <answer bytes> <idle limit ms> <seed>
//
// It meets its peer at 127.0.0.1:<peer port>; a peer port written
// "tcp:<relay port>:<token>" meets it instead over the TCP relay transport
// (version 2) through the pairing relay at that port, under that token. The first peer opens <streams>
// streams and sends on each a 16-byte header (tag and size) and <request
// bytes> pseudo-random bytes; the second reads each request whole, answers
// on the same stream with <answer bytes> bytes and closes it; the first
// reads the answer to the end of the stream. Streams are opened by one side
// only: both sides hand out ids from 0, so streams opened at once from both
// sides would meet on the same ids. One line per direction and stream:
//   SENT <tag> <bytes> <sha-256> <result>
//   RECV <tag> <bytes> <sha-256> <result>
// The first peer lingers a moment once done, so that late copies of the
// answers' last packets are still acknowledged; the second waits until the
// link dies after the first left. "hold" only meets and waits for the link
// to die. The last line is DONE when every stream went and came whole.

#include "ZdpManager.h"
#include "ZdpTcpConnection.h"
#include "ZdpUdpConnection.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kTagSize = 16;
constexpr int kLingerMilliSeconds = 3000;
constexpr int kLongestWaitSeconds = 120;

std::mutex gOutput;

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(gOutput);
    printf("%s\n", line.c_str());
    fflush(stdout);
}

class Sha256 {
public:
    Sha256() : _context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(_context); }
    void Add(const void* data, size_t size) { EVP_DigestUpdate(_context, data, size); }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(_context, digest, &length);
        std::string text;
        char pair[3];
        for (unsigned i = 0; i < length; ++i) {
            snprintf(pair, sizeof(pair), "%02x", digest[i]);
            text += pair;
        }
        return text;
    }

private:
    EVP_MD_CTX* _context;
};

std::string header(const std::string& tag, size_t bytes) {
    std::string text = tag + " " + std::to_string(bytes);
    text.resize(kTagSize, ' ');
    return text;
}

// Sends `bytes` pseudo-random bytes; their SHA-256 and the result.
int sendBytes(ZdpConnection& connection, int id, size_t bytes, uint32_t seed, std::string& sha) {
    std::mt19937 random(seed);
    Sha256 digest;
    std::vector<char> chunk(64 * 1024);
    int result = Zdp::E_OK;
    for (size_t sent = 0; result == Zdp::E_OK && sent < bytes;) {
        const size_t size = std::min(chunk.size(), bytes - sent);
        for (size_t i = 0; i < size; ++i)
            chunk[i] = static_cast<char>(random());
        digest.Add(chunk.data(), size);
        result = connection.Send(id, chunk.data(), size);
        sent += size;
    }
    sha = digest.Hex();
    return result;
}

// Reads `bytes` bytes, or to the end of the stream when `bytes` is 0 and
// `toTheEnd`; the count read, their SHA-256 and the last result.
size_t receiveBytes(ZdpConnection& connection, int id, size_t bytes, bool toTheEnd,
                    std::string& sha, int& result) {
    std::vector<char> buffer(64 * 1024);
    Sha256 digest;
    size_t total = 0;
    result = Zdp::E_OK;
    while ((toTheEnd || total < bytes) &&
           (result == Zdp::E_OK || result == Zdp::E_END_OF_SEGMENT)) {
        unsigned long received = 0;
        const size_t room = toTheEnd ? buffer.size() : std::min(buffer.size(), bytes - total);
        result = connection.Recv(id, buffer.data(), room, received, -1);
        digest.Add(buffer.data(), received);
        total += received;
    }
    sha = digest.Hex();
    return total;
}

void report(const char* kind, const std::string& tag, size_t bytes, const std::string& sha,
            int result) {
    printLine(std::string(kind) + " " + tag + " " + std::to_string(bytes) + " " + sha + " " +
              std::to_string(result));
}

// The first peer's side of one stream.
bool ask(ZdpConnection& connection, int index, size_t requestBytes, uint32_t seed) {
    const std::string tag = "S" + std::to_string(index);
    int id = -1;
    if (connection.OpenStream(id) != Zdp::E_OK)
        return false;
    const std::string head = header(tag, requestBytes);
    int result = connection.Send(id, head.data(), head.size());
    std::string sha;
    if (result == Zdp::E_OK)
        result = sendBytes(connection, id, requestBytes, seed + index, sha);
    report("SENT", tag, requestBytes, sha, result);
    if (result != Zdp::E_OK)
        return false;
    const size_t answer = receiveBytes(connection, id, 0, true, sha, result);
    report("RECV", tag + "-answer", answer, sha, result);
    return result == Zdp::E_END_OF_STREAM;
}

// The second peer's side of one stream.
bool answer(ZdpConnection& connection, int id, size_t answerBytes, uint32_t seed) {
    std::string head;
    int result = Zdp::E_OK;
    char buffer[kTagSize];
    while (head.size() < kTagSize && result == Zdp::E_OK) {
        unsigned long received = 0;
        result = connection.Recv(id, buffer, kTagSize - head.size(), received, -1);
        head.append(buffer, received);
    }
    const std::string tag = head.substr(0, head.find(' '));
    const size_t requestBytes = strtoull(head.c_str() + head.find(' '), nullptr, 10);
    std::string sha;
    const size_t got = receiveBytes(connection, id, requestBytes, false, sha, result);
    report("RECV", tag, got, sha, result);
    if (result != Zdp::E_OK || got != requestBytes)
        return false;
    result = sendBytes(connection, id, answerBytes, seed + 1000 + static_cast<uint32_t>(id), sha);
    if (result == Zdp::E_OK)
        result = connection.CloseStream(id, false);
    report("SENT", tag + "-answer", answerBytes, sha, result);
    return result == Zdp::E_OK;
}

bool waitWhileConnected(ZdpConnection& connection, int seconds) {
    for (int i = 0; i < seconds * 100 && connection.GetState() == ZdpConnection::CONNECTED; ++i)
        usleep(10000);
    return connection.GetState() != ZdpConnection::CONNECTED;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        fprintf(stderr, "usage: %s first|second|hold peerPort behaviour streams requestBytes "
                        "answerBytes idleMs seed\n",
                argv[0]);
        return 2;
    }
    const std::string role = argv[1];
    const std::string peerArgument = argv[2];
    const bool overTcp = peerArgument.compare(0, 4, "tcp:") == 0;
    const int peerPort = atoi(overTcp ? argv[2] + 4 : argv[2]);
    const int behaviour = atoi(argv[3]);
    const int streams = atoi(argv[4]);
    const size_t requestBytes = strtoull(argv[5], nullptr, 10);
    const size_t answerBytes = strtoull(argv[6], nullptr, 10);
    ZdpUdpConfig tuning;
    tuning._connectionIdleTimeout = atoi(argv[7]);
    const uint32_t seed = static_cast<uint32_t>(strtoul(argv[8], nullptr, 10));

    ZdpManager manager(false, 5, tuning);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(peerPort));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socket = -1;
    std::unique_ptr<ZdpConnection> connection;
    int met = -1;
    if (overTcp) {
        // The pairing relay pairs the two connections presenting one token.
        const std::string token = peerArgument.substr(peerArgument.find(':', 4) + 1) + "\n";
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(socket, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0 ||
            send(socket, token.data(), token.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(token.size()))
            return 3;
        connection = manager.CreateConnection(Zdp::TCP, 2);
        met = connection->RendezVousWithPeer(socket, peer, ZdpConnection::CONNECT_TO_TURNSERVER,
                                             "test-location", "test-peer", 99, 30000);
    } else {
        socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
            return 3;
        connection = manager.CreateConnection(Zdp::UDP, 2);
        met = connection->RendezVousWithPeer(
            socket, peer, static_cast<ZdpConnection::TraversalBehavior>(behaviour),
            "test-location", "test-peer", 99, 30000);
    }
    printLine("CONNECTED " + std::to_string(met));
    if (met != Zdp::E_OK) {
        close(socket);
        return 1;
    }
    if (role == "hold") {
        waitWhileConnected(*connection, kLongestWaitSeconds);
        return 0;
    }

    std::atomic<bool> whole{true};
    std::vector<std::thread> workers;
    if (role == "first") {
        for (int i = 0; i < streams; ++i)
            workers.emplace_back([&, i] {
                if (!ask(*connection, i, requestBytes, seed))
                    whole = false;
            });
    } else {
        for (int got = 0; got < streams;) {
            int id = -1;
            const int result = connection->WaitForNewStream(id, 1000);
            if (result == Zdp::E_TIMEOUT)
                continue;
            if (result != Zdp::E_OK) {
                whole = false;
                break;
            }
            ++got;
            workers.emplace_back([&, id] {
                if (!answer(*connection, id, answerBytes, seed))
                    whole = false;
            });
        }
    }
    for (std::thread& worker : workers)
        worker.join();
    if (role == "first")
        usleep(kLingerMilliSeconds * 1000);
    else
        waitWhileConnected(*connection, kLongestWaitSeconds);
    connection->CloseConnection(true);
    printLine(whole ? "DONE" : "FAILED");
    return whole ? 0 : 1;
}
