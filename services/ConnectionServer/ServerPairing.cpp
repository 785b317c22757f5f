// The connect exchange: pairing with a registration, the UDP probes, the
// rendezvous and the relay.

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Accounts.h"
#include "ConnectionServer.h"
#include "ServerRecords.h"
#include "ZdpTransportTypes.h"

using namespace ConnectionServerDetail;

namespace {

// Sixteen random bytes make a token of 32 hex digits.
constexpr size_t kTokenBytes = 16;
// An AES-256 key and its initialisation vector, with room to spare.
constexpr size_t kSessionKeyBytes = 64;
constexpr size_t kRelayBuffer = 65536;

// Gives two hex digits per random byte, or an empty string when RAND_bytes fails.
std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> random(bytes);
    if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1)
        return std::string();
    return ToHexText(std::string(random.begin(), random.end()));
}

XmlSockAddr ToXmlSockAddr(const sockaddr_in& address) {
    XmlSockAddr out;
    out.ip = ntohl(address.sin_addr.s_addr);
    out.port = ntohs(address.sin_port);
    return out;
}

// Writes all of `length` bytes to a non-blocking socket; false once it fails.
bool WriteAll(int socket, const char* data, size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
        // A full send buffer is no failure: wait up to a second for room, then try the same bytes
        // again.
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd entry{socket, POLLOUT, 0};
            ::poll(&entry, 1, 1000);
            continue;
        }
        if (sent <= 0)
            return false;
        // send may take only a part: of 65536 bytes with 10000 taken, 55536 are left for the next
        // round.
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

// The entry in _probes is made before the token goes out to a peer; waitForProbes later looks
// there for a count above zero and the source address.
std::string ConnectionServer::newToken() {
    std::string token = RandomHex(kTokenBytes);
    std::lock_guard<std::mutex> lock(_mutex);
    _probes[token] = Probe();
    return token;
}

// The normal key is 64 random bytes as 128 hex digits. The faults cut that text to 16, 32, 64 or
// 127 characters; any other fault leaves it whole.
std::string ConnectionServer::newSessionKey(PairingFault fault) {
    std::string key = RandomHex(kSessionKeyBytes);
    if (fault == PairingFault::kShortKey16)
        key.resize(16);
    else if (fault == PairingFault::kShortKey32)
        key.resize(32);
    else if (fault == PairingFault::kKey64)
        key.resize(64);
    else if (fault == PairingFault::kOddKey)
        key.resize(127);
    // Done after the cut, so the file holds the key exactly as returned.
    if (!_options.recordKeysFile.empty()) {
        std::lock_guard<std::mutex> lock(_fileMutex);
        std::ofstream(_options.recordKeysFile, std::ios::app) << key << '\n';
    }
    return key;
}

// Waits up to pairWaitSeconds for a registration of the wanted peer, so the connect may arrive
// before the accept. The search runs inside the wait's condition, at once and again after each
// wake-up, with _mutex held. Returns null on timeout or when the server stops.
std::shared_ptr<ConnectionServer::Registration>
ConnectionServer::claimRegistration(const XmlCommand& connect) {
    const std::string& asker = connect.me.screenName;
    const Peer& wanted = connect.aPeer;
    std::shared_ptr<Registration> claimed;
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, std::chrono::seconds(_options.pairWaitSeconds), [&] {
        if (_stop)
            return true;
        for (auto& registration : _registrations) {
            const XmlCommand& accept = *registration->accept;
            // Screen name and location must both match, so a friend's registration from another
            // location is not taken.
            if (registration->claimed || registration->withdrawn ||
                accept.me.screenName != wanted.screenName ||
                accept.me.location != wanted.location)
                continue;
            // The same rule as in listFor: one's own screen name is enough, otherwise each side
            // must list the other.
            const bool buddies = accept.me.screenName == asker ||
                                 (Contains(accept.buddies, asker) &&
                                  Contains(connect.buddies, accept.me.screenName));
            if (!buddies)
                continue;
            // Set under the same lock as the search, so two connects cannot take one registration.
            // From here on serveAccept stops watching the link and waits for done.
            registration->claimed = true;
            claimed = registration;
            return true;
        }
        return false;
    });
    return claimed;
}

// Waits until a probe has been counted for both tokens, then hands out the addresses they came
// from. On false, a and b are left as they were.
bool ConnectionServer::waitForProbes(const std::string& tokenA, const std::string& tokenB,
                                     sockaddr_in& a, sockaddr_in& b) {
    std::unique_lock<std::mutex> lock(_mutex);
    const bool both = _changed.wait_for(lock, std::chrono::seconds(_options.probeWaitSeconds), [&] {
        return _stop || (_probes[tokenA].count > 0 && _probes[tokenB].count > 0);
    });
    // The condition also holds when the server stops, so _stop is checked again before the sources
    // are used.
    if (!both || _stop)
        return false;
    a = _probes[tokenA].source;
    b = _probes[tokenB].source;
    return true;
}

// Carries one pairing through: claim the registration, order UDP probes from both peers, send both
// the same rendezvous, then relay or close. Once a registration is claimed, every path must reach
// the end, where done is set; an early return would leave serveAccept waiting until the server
// stops.
void ConnectionServer::serveConnect(const std::shared_ptr<TlsLink>& link,
                                    std::unique_ptr<XmlCommand> connect) {
    if (!checkPassword(connect->me.screenName, connect->password, "connect"))
        return;
    std::shared_ptr<Registration> registration = claimRegistration(*connect);
    if (!registration) {
        ServerLog::Write(ServerLog::kInfo, DescribePeer(connect->me) + " asked for " +
                                               DescribePeer(connect->aPeer) +
                                               ", which is not registered for it");
        return;
    }
    TlsLink& asking = *link;
    // These references hold because the shared registration pointer, kept to the end of the
    // method, owns both the link and the accept command.
    TlsLink& serving = *registration->link;
    const XmlCommand& accept = *registration->accept;
    // Read and cleared in one step, so a fault applies to one pairing. It is taken after the
    // claim, so a connect that finds no peer does not use it up.
    const auto fault = static_cast<PairingFault>(_nextFault.exchange(0));
    bool relayed = false;

    XmlCommand order;
    if (fault == PairingFault::kShutdownOrder) {
        order.commandType = XML_COMMAND_ERROR;
        const std::string bytes = Encode(order);
        send(serving, bytes);
        send(asking, bytes);
    } else {
        // Each side gets its own token, which tells the two probe sources apart.
        const std::string servingToken = newToken();
        const std::string askingToken = newToken();
        order.commandType = XML_COMMAND_REQUEST_UDP;
        order.udpToken = servingToken;
        bool sent = send(serving, Encode(order));
        order.udpToken = askingToken;
        // send stands before && so that the asking peer gets its order even if the first send
        // failed.
        sent = send(asking, Encode(order)) && sent;
        sockaddr_in servingSeen{}, askingSeen{};
        if (!sent || !waitForProbes(askingToken, servingToken, askingSeen, servingSeen)) {
            ServerLog::Write(ServerLog::kInfo, "no probe answers for " +
                                                   DescribePeer(connect->me) + " and " +
                                                   DescribePeer(accept.me) +
                                                   ": both connections closed");
        } else if (fault == PairingFault::kCloseBeforeRendezvous) {
            ServerLog::Write(ServerLog::kDebug, "closing before the rendezvous, as told");
        } else {
            XmlCommand rendezvous;
            rendezvous.commandType = XML_COMMAND_RDV;
            // Both peers receive this same message: the accepting one fills the server fields, the
            // connecting one the client fields.
            rendezvous.aPeer = accept.me;
            rendezvous.me = connect->me;
            rendezvous.peerServerSockAddr = ToXmlSockAddr(servingSeen);
            rendezvous.peerServerProfile = accept.peerServerProfile;
            rendezvous.peerClientSockAddr = ToXmlSockAddr(askingSeen);
            rendezvous.peerClientProfile = connect->peerClientProfile;
            rendezvous.connectionId = connect->connectionId;
            // With kAuto one side with natCategory 2 is enough for the relay. kRelay relays
            // whatever the categories are, and kUdp never does.
            const bool relay =
                _options.transport == TransportChoice::kRelay ||
                (_options.transport == TransportChoice::kAuto &&
                 (connect->natCategory == 2 || accept.natCategory == 2));
            rendezvous.transportType = relay ? Zdp::TCP : Zdp::UDP;
            // The peer's relay rendezvous takes only the relay behaviour;
            // a UDP rendezvous sends its probes straight to the address.
            rendezvous.traversalBehavior = relay ? ZdpConnectionTypes::CONNECT_TO_TURNSERVER
                                                 : ZdpConnectionTypes::CONNECT_DIRECT;
            rendezvous.sessionKey = newSessionKey(fault);
            // Swaps upper and lower case, so "Anna" becomes "aNNA": different bytes, but equal
            // when case is ignored.
            if (fault == PairingFault::kOtherScreenName)
                for (char& c : rendezvous.aPeer.screenName)
                    c = std::isupper(static_cast<unsigned char>(c))
                            ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                            : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (fault == PairingFault::kUnparsableProfiles) {
                rendezvous.peerServerProfile = "not a profile";
                rendezvous.peerClientProfile = "<PeerProfile";
            }
            if (fault == PairingFault::kOtherConnectionId)
                rendezvous.connectionId += 1;
            std::string bytes = Encode(rendezvous);
            // This fault replaces the encoded bytes, while those above change fields before
            // encoding. If the broken text cannot be encoded, the proper rendezvous is sent.
            if (fault == PairingFault::kMalformedRendezvous) {
                std::string broken = "this is not an XML document";
                std::string compressed;
                if (VekXmlEncodeDocument(broken, true, compressed))
                    bytes = compressed;
            }
            sent = send(serving, bytes);
            sent = send(asking, bytes) && sent;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                ++_counters.rendezvous;
            }
            ServerLog::Write(ServerLog::kInfo,
                             "rendezvous " + std::to_string(connect->connectionId) + " of " +
                                 DescribePeer(connect->me) + " with " + DescribePeer(accept.me) +
                                 (relay ? " through the relay" : " over UDP"));
            if (sent && relay) {
                relayed = true;
                // TLS is dropped only after both rendezvous were sent through it; the relay then
                // reads and writes the bare sockets.
                asking.DropTls();
                serving.DropTls();
                // The local bool relay hides the method of that name, hence this->.
                this->relay(asking, serving);
            } else {
                asking.CloseGracefully();
                serving.CloseGracefully();
            }
        }
    }
    // After relaying, both sockets have already been shut down at the end of relay.
    if (!relayed) {
        asking.Interrupt();
        serving.Interrupt();
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Set last, when neither link is needed here any more: it lets serveAccept go on and end the
    // registration.
    registration->done = true;
    _changed.notify_all();
}

// Copies bytes both ways on the calling thread until one side ends, a write fails or the server
// stops. The poll limit of 200 ms lets the loop notice _stop on a quiet connection.
void ConnectionServer::relay(TlsLink& a, TlsLink& b) {
    std::vector<char> buffer(kRelayBuffer);
    pollfd entries[2] = {{a.Socket(), POLLIN, 0}, {b.Socket(), POLLIN, 0}};
    bool open = true;
    while (open && !_stop) {
        if (::poll(entries, 2, 200) <= 0)
            continue;
        for (int i = 0; i < 2 && open; ++i) {
            // Any event counts, not only POLLIN: a hang-up or an error is turned into a result by
            // the recv below.
            if (entries[i].revents == 0)
                continue;
            ssize_t got = ::recv(entries[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // Zero bytes means the sender has closed. The index 1 - i picks the opposite side:
            // data from entry 0 goes to entry 1 and the other way round.
            if (got <= 0 || !WriteAll(entries[1 - i].fd, buffer.data(), static_cast<size_t>(got))) {
                open = false;
                break;
            }
            // Locked for the counter only, after the blocking write; the total covers both
            // directions.
            std::lock_guard<std::mutex> lock(_mutex);
            _counters.relayedBytes += static_cast<uint64_t>(got);
        }
    }
    // One side ended: the other learns it by the end of its stream.
    ::shutdown(a.Socket(), SHUT_RDWR);
    ::shutdown(b.Socket(), SHUT_RDWR);
}
