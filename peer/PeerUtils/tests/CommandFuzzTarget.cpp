// Fuzz entry point: the connection server's answers as the peer reads them.
// The first byte picks the reader: a command of the rendezvous loop (with the
// profiles and addresses it carries, and its trace text) or a list response;
// the rest is the message received.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Command.h"
#include "FuzzInvariant.h"
#include "XmlCommandList.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) {
    FuzzInvariantBroken("command", what, gData, gSize);
}

// A marker no generated document holds elsewhere, so finding it in the trace
// text can only mean the secret was printed.
const char kSecretMarker[] = "\x7f-secret-\x7f";

void readCommand(const std::string& message) {
    std::unique_ptr<XmlCommand> command = Command::ParseCommand(message);
    if (!command)
        return;
    Command::IsProbeOrRendezvous(*command);
    XmlSockAddrToSockAddr(command->peerServerSockAddr);
    XmlSockAddrToSockAddr(command->peerClientSockAddr);
    PeerProfile serverProfile;
    serverProfile.XmlDeserialize(command->peerServerProfile);
    PeerProfile clientProfile;
    clientProfile.XmlDeserialize(command->peerClientProfile);
    // The secrets never reach a trace, whatever the document held.
    command->password += kSecretMarker;
    command->sessionKey += kSecretMarker;
    if (command->GetRedactedText().find(kSecretMarker) != std::string::npos)
        fail("the trace text of a command holds a secret");
}

void readListResponse(const std::string& message) {
    std::unique_ptr<XmlCommandListResponse> response = Command::ParseListResponse(message);
    (void)response;
}

using Reader = void (*)(const std::string&);
const Reader kReaders[] = {readCommand, readListResponse};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    gData = data;
    gSize = size;
    kReaders[data[0] % (sizeof(kReaders) / sizeof(kReaders[0]))](
        std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    return 0;
}
