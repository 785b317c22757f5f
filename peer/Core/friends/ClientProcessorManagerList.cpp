// Thread 0 of the client side: the friends' peer-server list from the
// connection server, kept on one TLS connection between cycles.

#include "ClientProcessorManager.h"

#include "BuddyList.h"
#include "ClientCache.h"
#include "ClientConnection.h"
#include "Command.h"
#include "ConfigManager.h"
#include "OwnRegistration.h"
#include "PeerConfigManager.h"
#include "PeerMain.h"
#include "VekPortC.h"
#include "VekTrace.h"
#include "XmlCommandList.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// Lets a unique_ptr give up the session through OpenSSL's own reference count instead of delete.
struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};

// Emitting does not end the list loop by itself: listAttempt carries on and finishes its cycle,
// and listLoop stops only on MustShutdown.
void EmitCriticalError(int code) {
    struct PeerSignals::CriticalError error;
    error.code = code;
    PeerSignals::_gSignals.CriticalError.Emit(error);
}

}  // namespace

// Lives on listLoop's stack and is passed by reference to the helpers on the same thread, so it
// needs no lock.
struct ClientProcessorManager::ListState {
    std::unique_ptr<ClientConnection> connection;
    // Kept apart from the connection so that it outlives it and the next handshake can resume.
    std::unique_ptr<SSL_SESSION, SessionFree> session;
    // True until an answer has been read and parsed on the connection, and again after a failed
    // send, read or parse. While it is false, connection is not null.
    bool newConnection = true;
    // Named in a list at all / with a catalogue.
    bool localPeerSeen = false;
    bool localPeerListed = false;
    // Makes the next attempt pause for 60 s before it asks, even when it is the first of its
    // cycle. A parsed answer clears it.
    bool waited = false;
    // In seconds. It also sets how long an answer is awaited and, doubled, how close two
    // authentication errors must be to count as critical.
    unsigned interval = kFirstListIntervalSeconds;
    int attempt = 0;

    // With TLS 1.3 the resumable session arrives with the first read; a copy
    // is kept because a connection that ends in error spoils its own.
    void SaveSession() {
        // The reference obtained here is given back at the end of the method, which is harmless
        // for null.
        SSL_SESSION* current = connection ? connection->GetSession() : nullptr;
        // A session that cannot be resumed leaves an earlier copy in place.
        if (current != nullptr && SSL_SESSION_is_resumable(current) == 1)
            session.reset(SSL_SESSION_dup(current));
        SSL_SESSION_free(current);
    }
};

// Runs one cycle after another until shutdown. A cycle repeats listAttempt until it reports
// kCycleEnds, then pauses; the connection and the TLS session carry over in state.
void ClientProcessorManager::listLoop() {
    ListState state;
    // The callback holds this, so it is removed again before the loop returns. It shares only
    // atomic flags with the loop.
    OwnRegistration::Listen([this] {
        if (!_ownPeerListed)
            _listAsked = true;
    });
    while (!MustShutdown()) {
        const uint32_t cycleStart = _Port_GetMilliSeconds();
        bool successful = false;
        for (state.attempt = 0; !MustShutdown(); ++state.attempt)
            if (listAttempt(state, successful) == Attempt::kCycleEnds)
                break;
        if (MustShutdown())
            break;
        // A cycle that neither succeeded nor waited is repeated after 60 s at the latest, even if
        // the regular interval is longer.
        const unsigned pause =
            successful || state.waited ? state.interval : std::min(state.interval, kFirstListIntervalSeconds);
        // The deadline counts from the start of the cycle: with a pause of 60 s and a cycle that
        // took 5 s, 55 s are left.
        if (waitForNextList(cycleStart + pause * 1000))
            break;
    }
    OwnRegistration::Listen(nullptr);
    state.connection.reset();
    state.session.reset();
}

bool ClientProcessorManager::waitForNextList(uint32_t deadline) {
    while (!_Port_DeadlineReached(deadline, _Port_GetMilliSeconds())) {
        // The exchange consumes the request, so one registration brings on one early cycle.
        // Checking between short waits is what lets it cut a long interval.
        if (_listAsked.exchange(false)) {
            VEK_INFO("ClientProcessorManager::Process: this computer registered: asking for the list again");
            return MustShutdown();
        }
        if (WaitMustShutdownOrTimeout(1))
            return true;
    }
    // Reached without any wait if the cycle outlasted its interval, so shutdown has to be asked
    // for here too.
    return MustShutdown();
}

bool ClientProcessorManager::connectList(ListState& state, AbortCallback& abort) {
    // A request made before this point is met by the new connection itself. Clearing it first
    // means the check at the end sees only requests that came in during the connect.
    GetAndResetRefreshConnectionsFlag();
    state.connection.reset();
    int fd = SocketUtilities::Socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd < 0) {
        VEK_ERROR("ListRefresh: Cannot create TCP socket with error %ld", static_cast<long>(errno));
        return false;
    }
    // Otherwise a write to a connection the server has closed could raise SIGPIPE, which by
    // default ends the process.
    SocketUtilities::DisableSocketSigPipe(fd);
    if (!SocketUtilities::SetSocketReceiveTimeoutInSeconds(fd, kListSocketTimeoutSeconds))
        VEK_WARNING("ClientProcessorManager::Process(): ListRefresh: failed to set RCVTIMEO option on new socket - "
                    "Continuing");
    if (!SocketUtilities::SetSocketSendTimeoutInSeconds(fd, kListSocketTimeoutSeconds))
        VEK_WARNING("ClientProcessorManager::Process(): ListRefresh: failed to set SNDTIMEO option on new socket - "
                    "Continuing");
    const int port = static_cast<int>(TheConfig->GetXmlDefaults().CommonConfig.ConnectionServer.TcpPort);
    const sockaddr_in server = SocketUtilities::GetSocketAddressN(TheConfig->GetConnectionServerResolvedIp(),
                                                                  htons(static_cast<uint16_t>(port)));
    // Ownership of the session leaves state here, so state.session stays empty until SaveSession
    // stores a new copy. Without a config nobody takes the descriptor, so it is closed by hand.
    if (PeerConfigManager* config = ThePeerConfig())
        state.connection = config->CreateConnectionServerConnection(server, fd, state.session.release());
    else
        SocketUtilities::CloseSocket(fd);
    if (!state.connection || !state.connection->Connect(&server, &abort, kListConnectTimeoutMilliSeconds)) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &server.sin_addr, text, sizeof text);
        VEK_ERROR("ClientProcessorManager::Process(): ListRefresh: Error in TCP connect( %s:%d )", text, port);
        state.connection.reset();
        state.session.reset();
        return false;
    }
    state.SaveSession();
    // A network change while connecting: this connection may be on the old one.
    return !GetAndResetRefreshConnectionsFlag();
}

// Waits if needed, connects or reuses the connection, sends the request, reads the answer and
// hands the list to the cache. After kRetry the next attempt in the same cycle waits 60 s first.
ClientProcessorManager::Attempt ClientProcessorManager::listAttempt(ListState& state, bool& successful) {
    if (state.attempt > 0 || state.waited) {
        // Drops the failed connection before the pause rather than holding it open throughout.
        if (state.newConnection)
            state.connection.reset();
        // True means shutdown; listLoop checks for that itself once the cycle has ended.
        if (waitUntil(_Port_GetMilliSeconds() + kFirstListIntervalSeconds * 1000))
            return Attempt::kCycleEnds;
        state.interval = kFirstListIntervalSeconds;
        state.waited = true;
    }
    const std::unique_ptr<AbortCallback> abort = CreateReadAbortCallback();
    if (state.newConnection) {
        if (!connectList(state, *abort)) {
            state.newConnection = true;
            return Attempt::kRetry;
        }
    } else {
        state.connection->Reset();
    }

    // Read anew for each attempt, so a changed name, password or buddy list goes out with the next
    // request.
    VekUtf8String screenName, location, password;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    TheConfig->GetPassword(password);
    BuddyList buddies;
    TheConfig->GetBuddyList(buddies);
    std::vector<std::string> names;
    buddies.GetNames(names);
    CommandMessage command;
    Command::FormatListRequestCommand(command.Encoded(), Peer(screenName.c_str(), location.c_str()),
                                      password.c_str(), names);
    VEK_INFO("ClientProcessorManager::Process: RefreshList response initiated");
    const int sent = command.Send(*state.connection, kListWriteTimeoutMilliSeconds, nullptr);
    if (sent != TcpStringIO::kDone) {
        if (sent == TcpStringIO::kError)
            VEK_INFO("ClientProcessorManager::Process(): List Refresh: Error when sending list command to RdV server ");
        else if (sent == TcpStringIO::kTimeout)
            VEK_INFO("ClientProcessorManager::Process(): List Refresh: Timeout when sending list command to RdV "
                     "server ");
        else
            VEK_ASSERT(false);
        state.newConnection = true;
        return Attempt::kRetry;
    }

    std::string answer;
    // An interval of 60 gives the server 60000 ms to answer. The abort callback can end the read
    // earlier.
    const int read = state.connection->ReadStringBlocking(answer, state.interval * 1000UL, abort.get());
    if (read == TcpStringIO::kTimeout || read == TcpStringIO::kError) {
        if (read == TcpStringIO::kTimeout)
            VEK_INFO("ClientProcessorManager::Process(): List Refresh: Timeout waiting for response from RdV server ");
        else
            VEK_ERROR("ClientProcessorManager::Process(): List Refresh: Error waiting for response from RdV server ");
        state.newConnection = true;
        return Attempt::kRetry;
    }
    if (read != TcpStringIO::kDone || answer.empty()) {
        // Closed by the server, or aborted by shutdown or a refresh: the
        // cycle ends and the next one asks on a new connection.
        VEK_ASSERT(read == TcpStringIO::kPeerClosed || read == TcpStringIO::kAborted);
        state.newConnection = true;
        state.waited = true;
        successful = false;
        return Attempt::kCycleEnds;
    }
    state.SaveSession();

    VEK_INFO("ClientProcessorManager::Process: RefreshList response received");
    std::unique_ptr<XmlCommandListResponse> response = Command::ParseListResponse(answer);
    if (!response) {
        state.newConnection = true;
        return Attempt::kRetry;
    }

    const unsigned updateInterval = TheConfig->GetXmlDefaults().ClientConfig.PeerListUpdateInterval;
    if (response->activePeers && !response->activePeers->empty()) {
        VEK_INFO("ClientProcessorManager::Process: peer list not empty: updating client cache");
        std::vector<PeerWithState>& peers = *response->activePeers;
        const bool includesLocal = _clientCache->IsLocalPeerServerIncluded(peers);
        if (!state.localPeerSeen &&
            std::any_of(peers.begin(), peers.end(),
                        [&](const PeerWithState& entry) { return _clientCache->IsLocalPeerServer(entry.peer); })) {
            state.localPeerSeen = true;
            VEK_INFO("ClientProcessorManager::Process: this computer is listed");
        }
        _clientCache->ReceivePeerServersWithState(peers);
        // Once this computer was listed, a later list without it does not bring back the 60 s
        // interval.
        if (state.localPeerListed || includesLocal) {
            state.localPeerListed = true;
            // Set before the pending request is cleared, so that a registration arriving
            // afterwards no longer raises _listAsked.
            _ownPeerListed = true;
            _listAsked = false;
            state.interval = updateInterval;
        } else {
            state.interval = kFirstListIntervalSeconds;
        }
        successful = true;
    } else {
        // An empty list does not reach the cache, which keeps the peers it has; the server is
        // asked again after 60 s.
        state.interval = kFirstListIntervalSeconds;
        successful = false;
    }

    if (response->errorCode == XML_AUTHENTICATION_ERROR) {
        const time_t now = ClientProcessor::Now();
        // One error alone is tolerated. At an interval of 60 s, a second one 60 s later is
        // critical, one 120 s later is not. As the time starts out as that of the first Process
        // call, an error soon after the start is critical at once.
        if (now - _lastAuthenticationError.load() < static_cast<time_t>(2 * state.interval)) {
            VEK_ERROR("Authentication error. Shutdown expected.");
            EmitCriticalError(PeerSignals::CriticalError::kAuthenticationFailed);
        }
        _lastAuthenticationError = now;
    } else if (response->errorCode == XML_INVALID_PEER_VERSION) {
        VEK_ERROR("Unsupported client version. Shutdown expected.");
        EmitCriticalError(PeerSignals::CriticalError::kVersionNotSupported);
    }
    // Any parsed answer, even an empty list or one with an error code, proves the connection
    // usable, so the next cycle reuses it and starts without the extra wait.
    state.newConnection = false;
    state.waited = false;
    return Attempt::kCycleEnds;
}
