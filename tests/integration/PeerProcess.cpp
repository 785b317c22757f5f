/*
 * Gives each peer process its surroundings: environment, configuration, a socket towards the
 * relay, and the figures it reports at the end. UsePrivateHome changes process-wide variables, so
 * it has to run before StartConfig and before other threads read the environment. A LinkOrder
 * parsed from a control command feeds MakeRendezVous, which hands back a PeerRendezVous holding a
 * ready socket. TraceCounts tallies trace records for as long as it lives, while RunningThreads
 * takes a snapshot at the moment of the call.
 */
#include "PeerProcess.h"

#include "UserPreferencesPList.h"
#include "VekTrace.h"
#include "ZdpTransportTypes.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace twopeers {

const Peer kServingPeer("alice", "Study");
const Peer kRequestingPeer("bob", "Den");

namespace {

constexpr uint32_t kConnectionId = 4242;
constexpr uint16_t kOpenNat = 0x1011;
constexpr unsigned kProtocolVersion = 2;

// Port and address go in network byte order. Port 0, as used for the local UDP end, lets the
// kernel pick a free one.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void UsePrivateHome(const std::string& folder) {
    const std::pair<const char*, std::string> variables[] = {
        {"HOME", folder},
        {"XDG_CONFIG_HOME", folder + "/.config"},
        {"XDG_DATA_HOME", folder + "/.local/share"},
        {"XDG_CACHE_HOME", folder + "/.cache"},
        {"XDG_STATE_HOME", folder + "/.local/state"},
        {"XDG_RUNTIME_DIR", folder + "/run"},
    };
    // Each folder is made before its variable is set; the final 1 replaces a value inherited from
    // the real user's session.
    for (const auto& variable : variables) {
        std::error_code ignored;
        std::filesystem::create_directories(variable.second, ignored);
        setenv(variable.first, variable.second.c_str(), 1);
    }
    std::error_code ignored;
    // The XDG rules want the runtime folder open to its owner alone, so the rights are narrowed
    // after creation, which follows the umask.
    std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all, ignored);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-bus").c_str(), 1);
}

std::unique_ptr<ConfigManager> StartConfig(const Peer& self, const std::string& databaseFolder) {
    auto config = std::make_unique<ConfigManager>();
    ConfigManager::StartupHooks hooks;
    hooks.createPreferenceStore = [] { return std::make_unique<UserPreferencesPList>(); };
    config->SetStartupHooks(std::move(hooks));
    const char* argv[] = {"integration-peer"};
    if (!config->Init(1, argv, true))
        return nullptr;
    TheConfig = config.get();
    std::error_code ignored;
    std::filesystem::create_directories(databaseFolder, ignored);
    config->SetDatabaseFolder(VekFilePath(databaseFolder));
    if (!config->SetScreenName(VekUtf8String(self.screenName.c_str())) ||
        !config->SetLocation(VekUtf8String(self.location.c_str())) || !config->SetHalvaneDemoEnabled(false))
        return nullptr;
    return config;
}

// Only the screen name is carried over; the peer's location plays no part in the list.
BuddyList OneBuddy(const Peer& who, std::vector<std::string> groups) {
    Buddy buddy;
    buddy.name = who.screenName;
    buddy.groups = std::move(groups);
    BuddyList list;
    list.buddies.push_back(buddy);
    return list;
}

// The word count and the transport must agree: "meet udp 5000 K" has four words, "meet tcp 5000 T
// K" five. Any other shape returns false and leaves the fields untouched.
bool LinkOrder::Parse(const std::vector<std::string>& words) {
    // words[0] is the command itself.
    if (words.size() == 4 && words[1] == "udp") {
        tcp = false;
        relayPort = static_cast<uint16_t>(std::stoi(words[2]));
        key = words[3];
        return true;
    }
    if (words.size() == 5 && words[1] == "tcp") {
        tcp = true;
        relayPort = static_cast<uint16_t>(std::stoi(words[2]));
        token = words[3];
        key = words[4];
        return true;
    }
    return false;
}

// Both roles pass the two peers in the same order, serving peer first; serverRole alone tells the
// sides apart. On failure the descriptor is closed here.
std::unique_ptr<PeerRendezVous> MakeRendezVous(bool serverRole, const LinkOrder& order, std::string& error) {
    const sockaddr_in relay = Loopback(order.relayPort);
    int fd = -1;
    if (order.tcp) {
        // The pairing relay joins the two connections that present one token.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::string token = order.token + "\n";
        // The order of the tests matters: no connect without a socket, no send without a
        // connection. A partly sent token counts as failure, and MSG_NOSIGNAL turns a closed relay
        // into an error instead of a fatal SIGPIPE.
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&relay), sizeof(relay)) != 0 ||
            send(fd, token.data(), token.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(token.size())) {
            error = "cannot reach the TCP relay";
            if (fd >= 0)
                close(fd);
            return nullptr;
        }
    } else {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = Loopback(0);
        // Binding sends nothing, so success here does not show that the UDP relay is reachable.
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
            error = "cannot bind a UDP socket";
            if (fd >= 0)
                close(fd);
            return nullptr;
        }
    }
    // Each side's only way to the other is the relay.
    return std::make_unique<PeerRendezVous>(
        kServingPeer, kRequestingPeer, relay, kOpenNat, fd, relay, kOpenNat, kConnectionId, serverRole,
        order.tcp ? Zdp::TCP : Zdp::UDP,
        order.tcp ? ZdpConnection::CONNECT_TO_TURNSERVER : ZdpConnection::CONNECT_DIRECT, order.key,
        kProtocolVersion);
}

int RunningThreads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            // The Secret Service's client library keeps its main-loop and bus
            // threads for the life of the process: they are not the peer's.
            std::string name;
            // A thread that ends after being listed leaves the name empty and still counts as one.
            // With the main thread, gmain and gdbus present, the sum is 1.
            std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm") >> name;
            count += name == "gmain" || name == "gdbus" ? 0 : 1;
        }
        closedir(tasks);
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime starts a thread of its own, unnamed, with
    // the process's first other thread and keeps it to the end: not the
    // peer's either.
    if (count > 1)
        --count;
#endif
    return count;
}

TraceCounts::TraceCounts(std::vector<std::string> texts)
    : _texts(std::move(texts)), _counts(new std::atomic<uint64_t>[_texts.size()]) {
    // The counters get their zeros before the callback below is installed, so no record is lost to
    // a late reset.
    for (size_t i = 0; i < _texts.size(); ++i)
        _counts[i] = 0;
    // The capture opens every level; the serving and requesting traces the
    // counts need are at level info.
    VekTrace::SetDefaultLevel(VekTrace::kInfo);
    _capture.OnRecord([this](const TraceRecord& record) {
        // The process's output is its log: the test shows its end when a run fails.
        fprintf(stderr, "%u %s\n", record.level, record.message.c_str());
        // A record adds at most one to each counter, however often the text occurs in it, but may
        // raise several counters.
        for (size_t i = 0; i < _texts.size(); ++i)
            if (record.message.find(_texts[i]) != std::string::npos)
                ++_counts[i];
    });
}

std::string RecordText(const XFile& file) {
    std::string document;
    VekXmlWriteDocument(file, XFile::kXmlTypeName, document, 0);
    return std::to_string(file.id) + "\n" + document + "\n";
}

}  // namespace twopeers
