// The list, report and accept exchanges.

#include <arpa/inet.h>
#include <ctime>
#include <fstream>
#include <poll.h>

#include "ConnectionServer.h"
#include "ServerRecords.h"
#include "XmlCommandList.h"
#include "XmlCommandReport.h"

using namespace ConnectionServerDetail;

namespace {

// A list connection stays open this long without a request.
constexpr unsigned long kListIdleMs = 600000;

// Returns the text quoted for JSON. Bytes from 0x20 up, UTF-8 sequences included, pass through
// unchanged apart from the quote and the backslash. The loop variable must be unsigned: as a
// signed char, a byte such as 0xC3 would be negative and fall into the control character branch.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                // The escape takes six characters and the terminator one, so eight bytes suffice:
                // byte 1 ends in 0001.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Builds one JSON object with the server's UTC time. Line breaks inside names and values are
// escaped by JsonString, so the only real newline is the last one and each report stays on one
// line. A report without metrics gets an empty properties array; NUMBER values are written bare,
// other types as strings.
std::string ReportLine(const XmlCommandReport& report) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::string line = "{\"time\":" + JsonString(stamp) +
                       ",\"screenName\":" + JsonString(report.peer.screenName) +
                       ",\"location\":" + JsonString(report.peer.location) + ",\"properties\":[";
    bool first = true;
    if (report.metrics)
        for (const Property& property : *report.metrics) {
            line += first ? "" : ",";
            first = false;
            line += "{\"name\":" + JsonString(property.name) + ",\"value\":" +
                    (property.type == NUMBER ? std::to_string(property.numValue)
                                             : JsonString(property.strValue)) +
                    "}";
        }
    return line + "]}\n";
}

}  // namespace

// Appends the peers that the asker may see. Takes _mutex itself, so the caller must not hold it.
void ConnectionServer::listFor(const XmlCommandListRequest& request,
                               std::vector<PeerWithState>& out) {
    const std::string& asker = request.peer.screenName;
    const auto now = std::chrono::steady_clock::now();
    const auto grace = std::chrono::seconds(_options.registrationGraceSeconds);
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& entry : _peers) {
        const PeerRecord& record = entry.second;
        // A peer with a live registration always passes. One without passes until the grace has
        // run out: with 90 seconds, a peer that left 89 seconds ago is still considered, one that
        // left 90 seconds ago is not.
        if (record.active == 0 && now - record.lastSeen >= grace)
            continue;
        const std::string& owner = record.peer.screenName;
        // Each side must name the other as a buddy; a one-sided entry shows nothing. Peers under
        // the asker's own screen name need no buddy entry.
        const bool mutual =
            Contains(request.buddies, owner) && Contains(record.buddies, asker);
        if (owner != asker && !mutual)
            continue;
        PeerWithState listed;
        listed.peer = record.peer;
        listed.peerState = record.state;
        // The peer is reached through this server: announced in network byte order.
        listed.peerState.connectionServerIP = static_cast<int32_t>(_announcedAddressN);
        // On a little-endian machine port 8443 (0x20FB) is stored here as 64288 (0xFB20).
        listed.peerState.connectionServerTCPPort = htons(_tcpPort);
        listed.peerState.connectionServerUDPPort = htons(_udpPort);
        out.push_back(listed);
    }
}

// The first request arrives already read in message; later ones are read into the same string at
// the end of the loop. A refused request is still answered and the connection stays open. The loop
// ends on another kind of message, a failed send, or a read that does not complete, be it through
// idling or _stop.
void ConnectionServer::serveList(TlsLink& link, std::string message) {
    StopFlagCallback abort(_stop);
    for (;;) {
        auto request = Decode<XmlCommandListRequest>(message);
        if (!request) {
            ServerLog::Write(ServerLog::kWarning, "a list connection sent another message");
            return;
        }
        XmlCommandListResponse response;
        // Taking the value and clearing it in one step makes a forced error hit a single request.
        // It is looked at first, so it wins over the password and build checks.
        const int forced = _nextListError.exchange(0);
        if (forced != 0) {
            response.errorCode = static_cast<XmlErrorCode>(forced);
        } else if (!checkPassword(request->peer.screenName, request->password, "list request")) {
            response.errorCode = XML_AUTHENTICATION_ERROR;
        } else if (request->peerBuildNumber < _options.minimumBuildNumber) {
            ServerLog::Write(ServerLog::kInfo,
                             "list request of build " + std::to_string(request->peerBuildNumber) +
                                 " from " + request->peer.screenName + " refused");
            response.errorCode = XML_INVALID_PEER_VERSION;
        } else {
            response.activePeers.reset(new std::vector<PeerWithState>());
            listFor(*request, *response.activePeers);
            ServerLog::Write(ServerLog::kDebug,
                             "listed " + std::to_string(response.activePeers->size()) +
                                 " peers for " + DescribePeer(request->peer));
        }
        if (!send(link, Encode(response)))
            return;
        link.Reset();
        if (link.ReadStringBlocking(message, kListIdleMs, &abort) != TcpStringIO::kDone)
            return;
    }
}

void ConnectionServer::serveReport(TlsLink& link, const std::string& message) {
    // The whole report was read before anything is done with it, and nothing
    // more is read: the reporter closes once it has sent it.
    auto report = Decode<XmlCommandReport>(message);
    if (!report || !checkPassword(report->peer.screenName, report->password, "report"))
        return;
    const std::string line = ReportLine(*report);
    if (!_options.reportFile.empty()) {
        // File writes have their own mutex, shared with newSessionKey, so a slow disk does not
        // hold up users of the peer table. The stream closes at the end of this block, before the
        // report is counted.
        std::lock_guard<std::mutex> lock(_fileMutex);
        std::ofstream out(_options.reportFile, std::ios::app);
        out << line;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_counters.reports;
        _changed.notify_all();
    }
    ServerLog::Write(ServerLog::kInfo,
                     "report of " + std::to_string(report->metrics ? report->metrics->size() : 0) +
                         " properties from " + DescribePeer(report->peer));
    link.CloseGracefully();
}

// Publishes the peer as waiting, then blocks until it withdraws, the server stops, or serveConnect
// has finished with the claimed link.
void ConnectionServer::serveAccept(const std::shared_ptr<TlsLink>& link,
                                   std::unique_ptr<XmlCommand> command) {
    if (!checkPassword(command->me.screenName, command->password, "accept"))
        return;
    auto registration = std::make_shared<Registration>();
    registration->link = link;
    // A copy, because command is moved into the registration below and the log line still needs
    // the peer.
    const Peer peer = command->me;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A repeated registration reuses the record: the newest buddies and state replace the old
        // ones, while active counts registrations that overlap.
        PeerRecord& record = _peers[PeerKey(peer)];
        record.peer = peer;
        record.buddies = command->buddies;
        record.state = command->peerServerState;
        ++record.active;
        ++_counters.registrations;
        registration->accept = std::move(command);
        _registrations.push_back(registration);
        // Wakes a claimRegistration call that came before this peer did.
        _changed.notify_all();
    }
    ServerLog::Write(ServerLog::kDebug, "registration of " + DescribePeer(peer));
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stop && !registration->claimed) {
        // The lock is released while polling so that claimRegistration can claim meanwhile. The
        // 200 ms limit bounds how late a claim or a stop is noticed.
        lock.unlock();
        pollfd entry{link->Socket(), POLLIN, 0};
        const bool readable = ::poll(&entry, 1, 200) > 0;
        // claimed is read again under the lock: if a claim came during the poll, readable data no
        // longer withdraws the registration.
        lock.lock();
        // The accepting peer says nothing more: anything it sends, its
        // close included, ends the registration.
        if (readable && !registration->claimed)
            registration->withdrawn = true;
        if (registration->withdrawn)
            break;
    }
    // A withdrawn registration passes at once, since claimRegistration skips it. A claimed one
    // waits for done, because serveConnect is still using its link.
    _changed.wait(lock, [&] { return _stop || !registration->claimed || registration->done; });
    // endRegistration locks _mutex itself and would deadlock if it were still held.
    lock.unlock();
    endRegistration(registration);
}

// The peer record is kept, with its count lowered and lastSeen renewed; that time is where the
// grace in listFor starts.
void ConnectionServer::endRegistration(const std::shared_ptr<Registration>& registration) {
    std::lock_guard<std::mutex> lock(_mutex);
    _registrations.remove(registration);
    auto found = _peers.find(PeerKey(registration->accept->me));
    if (found != _peers.end()) {
        --found->second.active;
        found->second.lastSeen = std::chrono::steady_clock::now();
    }
}
