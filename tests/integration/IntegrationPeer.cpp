// One peer of the two-peer test, in a process of its own (the transport
// manager is one per process):
//
//   integration-peer share|fetch|register|link CONTROL-PORT HOME
//
// It connects to the test at 127.0.0.1:CONTROL-PORT and carries out one
// command per line, answering each with one line ("OK ..." or "FAIL ...");
// HOME is its private home (configuration, databases). "stop", or the end
// of the control connection, shuts everything down; the answer to "stop"
// tells the threads still running, the broken expectations traced and
// whether memory leaked (in sanitizer builds).
//
// share: share LIBRARY PHOTOLIBRARY GROUPS, meet ..., linked, state,
//        files OUT, counts (file requests answered, refused, catalogue requests)
// fetch: open, meet ..., linked, friend REVISION SIGNATURE TYPES, update,
//        files OUT, play music|photo ID OUT, ask ID, counts (file requests sent)
// register and link run the engine's own serving and client sides against
// the connection-server stand-in (EnginePeers.h):
// register: engine TCP UDP CA PASSWORD, share FOLDER, state, die-when-sending
// link: engine TCP UDP CA PASSWORD, open, state, fetch ID OUT, queue ID...,
//       queued, alive, links, refresh

#include "AppleXmlParser.h"
#include "ControlLine.h"
#include "EnginePeers.h"
#include "LoopbackSockets.h"
#include "MediaFileParser.h"
#include "RequestingPeer.h"
#include "ServingPeer.h"
#include "ZdpManager.h"

#include <cstdio>
#include <functional>
#include <map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace twopeers;

namespace {

using Commands = std::map<std::string, std::function<std::string(const std::vector<std::string>&)>>;

Commands ServingCommands(ServingPeer& peer, TraceCounts& traces) {
    return {
        {"share", [&](const std::vector<std::string>& w) { return peer.Share(w); }},
        {"meet", [&](const std::vector<std::string>& w) { return peer.Meet(w); }},
        {"linked", [&](const std::vector<std::string>&) { return peer.WaitLinked(); }},
        {"state", [&](const std::vector<std::string>&) { return peer.State(); }},
        {"files", [&](const std::vector<std::string>& w) {
             return w.size() == 2 ? peer.DumpFiles(w[1]) : std::string("FAIL usage: files OUT");
         }},
        {"counts", [&](const std::vector<std::string>&) {
             return "OK " + std::to_string(traces.Count(ServingPeer::kServed)) + " " +
                    std::to_string(traces.Count(ServingPeer::kRefused)) + " " +
                    std::to_string(traces.Count(ServingPeer::kCatalogue));
         }},
    };
}

Commands RequestingCommands(RequestingPeer& peer) {
    return {
        {"open", [&](const std::vector<std::string>&) { return peer.Open(); }},
        {"meet", [&](const std::vector<std::string>& w) { return peer.Meet(w); }},
        {"linked", [&](const std::vector<std::string>&) { return peer.WaitLinked(); }},
        {"friend", [&](const std::vector<std::string>& w) { return peer.ListFriend(w); }},
        {"update", [&](const std::vector<std::string>&) { return peer.Update(); }},
        {"files", [&](const std::vector<std::string>& w) {
             return w.size() == 2 ? peer.DumpFiles(w[1]) : std::string("FAIL usage: files OUT");
         }},
        {"play", [&](const std::vector<std::string>& w) { return peer.Play(w); }},
        {"ask", [&](const std::vector<std::string>& w) { return peer.Ask(w); }},
        {"counts", [&](const std::vector<std::string>&) { return peer.Counts(); }},
    };
}

Commands RegisteringCommands(RegisteringPeer& peer) {
    return {
        {"engine", [&](const std::vector<std::string>& w) { return peer.Engine(w); }},
        {"share", [&](const std::vector<std::string>& w) { return peer.Share(w); }},
        {"state", [&](const std::vector<std::string>&) { return peer.State(); }},
        {"die-when-sending", [&](const std::vector<std::string>&) { return peer.DieWhenSending(); }},
    };
}

Commands LinkingCommands(LinkingPeer& peer) {
    return {
        {"engine", [&](const std::vector<std::string>& w) { return peer.Engine(w); }},
        {"open", [&](const std::vector<std::string>&) { return peer.Open(); }},
        {"state", [&](const std::vector<std::string>&) { return peer.State(); }},
        {"fetch", [&](const std::vector<std::string>& w) { return peer.Fetch(w); }},
        {"queue", [&](const std::vector<std::string>& w) { return peer.Queue(w); }},
        {"queued", [&](const std::vector<std::string>&) { return peer.Queued(); }},
        {"alive", [&](const std::vector<std::string>&) { return peer.Alive(); }},
        {"links", [&](const std::vector<std::string>&) { return peer.Links(); }},
        {"refresh", [&](const std::vector<std::string>&) { return peer.Refresh(); }},
    };
}

void Serve(ControlLine& control, const Commands& commands) {
    for (std::string line; control.Read(line);) {
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty())
            continue;
        if (words[0] == "stop")
            return;
        const auto command = commands.find(words[0]);
        if (!control.Write(command == commands.end() ? "FAIL unknown command " + words[0] : command->second(words)))
            return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string role = argc == 4 ? argv[1] : "";
    if (role != "share" && role != "fetch" && role != "register" && role != "link") {
        fprintf(stderr, "usage: %s share|fetch|register|link CONTROL-PORT HOME\n", argv[0]);
        return 2;
    }
    UsePrivateHome(argv[3]);
    ControlLine control(ConnectLoopback(static_cast<uint16_t>(atoi(argv[2]))));
    if (!control.Valid()) {
        fprintf(stderr, "%s: cannot call the test back on port %s\n", role.c_str(), argv[2]);
        return 3;
    }
    const bool serving = role == "share" || role == "register";
    TraceCounts traces(serving ? ServingPeer::kCountedTexts : RequestingPeer::kCountedTexts);
    {
        ZdpManager transport(false, 5);
        if (role == "register") {
            XercesLibraryScope xml;
            RegisteringPeer peer(argv[3]);
            Serve(control, RegisteringCommands(peer));
        } else if (role == "link") {
            LinkingPeer peer(argv[3]);
            Serve(control, LinkingCommands(peer));
        } else if (serving) {
            XercesLibraryScope xml;
            const bool photoParser = MediaFileParser::InitializePhotoParser();
            {
                ServingPeer peer(argv[3]);
                Serve(control, ServingCommands(peer, traces));
            }
            if (photoParser)
                MediaFileParser::CleanupPhotoParser();
        } else {
            RequestingPeer peer(argv[3]);
            Serve(control, RequestingCommands(peer));
        }
    }
    const uint64_t assertions = traces.Count(serving ? ServingPeer::kAssertions : 0);
    int leaks = 0;
#if defined(__SANITIZE_ADDRESS__)
    // Everything the peer made is gone by now: what is still allocated and
    // unreachable leaked.
    leaks = __lsan_do_recoverable_leak_check();
#endif
    control.Write("OK " + std::to_string(RunningThreads()) + " " + std::to_string(assertions) + " " +
                  std::to_string(leaks));
    return 0;
}
