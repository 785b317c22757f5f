#pragma once
// The serving side's registration with the connection server: every thread
// runs the rendezvous loop in the server role, announcing the local
// catalogue (signature, revision, counts) and the load in its accept
// command; each rendezvous the server brokers is served by a
// ServerConnectionProcessor on a transient thread of its own. Owns the
// FileServer, and with it the local media database and the photo cache.

#include "PeerProcessor.h"

#include <cstdint>
#include <memory>
#include <mutex>

class FileServer;
class ServerConnectionProcessor;

// One transient thread's argument: the rendezvous it serves, owned until the
// thread takes it.
class ServerProcessorThreadArgs : public ProcessorWithTransientThreads::ThreadArg {
public:
    explicit ServerProcessorThreadArgs(std::unique_ptr<PeerRendezVous> rendezVous)
        : _rendezVous(std::move(rendezVous)) {}
    std::unique_ptr<PeerRendezVous> TakeRendezVous() { return std::move(_rendezVous); }

private:
    std::unique_ptr<PeerRendezVous> _rendezVous;
};

class ServerProcessor : public PeerProcessor {
public:
    static constexpr int kTcpReadRendezVousTimeoutSeconds = 60;
    // The load announced: per request being served, per file being received,
    // and its ceiling.
    static constexpr int kLoadPerServedRequest = 40;
    static constexpr int kLoadPerReceivedFile = 20;
    static constexpr int kMaxLoad = 100;
    // With nothing shared, how long a registration thread waits before it
    // looks again (on the millisecond clock).
    static constexpr uint32_t kNothingSharedWaitMilliSeconds = 60000;
    // How often a transient thread looks at its connection.
    static constexpr long kConnectionCheckSeconds = 2;

    explicit ServerProcessor(const Peer& localPeer);
    // Deletes the file server after the base's threads are gone.
    ~ServerProcessor() override;

    // Creates and starts the file server; once.
    bool Initialize() override;
    bool TransientThreadProcess(ThreadArg* arg) override;

    void ProcessRendezVousResponse(std::unique_ptr<PeerRendezVous> rendezVous) override;
    // The accept command; none (false) when nothing is shared. True when the
    // catalogue's revision is 1 or less, so that the first answer is awaited
    // for 30 s only.
    bool GetRendezVousServerCommand(CommandMessage& out, uint16_t localTcpPortN,
                                    uint16_t localUdpPortN, uint32_t timeout) override;
    // Aborts also when the media database was reset (new signature).
    std::unique_ptr<AbortCallback> CreateReadAbortCallback() override;
    bool GetConnectionServerAddress(uint32_t& addressN, uint16_t& tcpPortN,
                                    uint16_t& udpPortN) override;
    bool ResetConnectionServerAddress() override;
    int GetTcpReadRendezVousTimeout() override { return kTcpReadRendezVousTimeoutSeconds; }

    // The media database's signature now.
    int32_t CurrentDatabaseSignature();
    FileServer* GetFileServer() { return _fileServer.get(); }

    // The engine factory's maker of the serving side.
    static std::unique_ptr<Processor> Create(const Peer& localPeer);

    // The configured number of registration threads, at least one.
    static int RegistrationThreadCount();
    // The load for these counter values.
    static uint8_t Load(int servedRequests, int receivedFiles);
    // Whether music or photos are shared.
    static bool SomethingShared();

protected:
    // Without anything shared the thread does not connect: it waits (or
    // until shutdown) and tells the loop to look again.
    bool ReadyToRegister() override;
    // Tells the client side, which may have asked for the friend list just
    // before, that this computer is now listed.
    void CommandDelivered() override;
    // The catalogue's signature and revision; tests replace them.
    virtual void readDatabaseState(int32_t& signature, unsigned& revision);
    // The serving connection of one rendezvous; tests replace its transport.
    virtual std::unique_ptr<ServerConnectionProcessor> createConnectionProcessor(
        std::unique_ptr<PeerRendezVous> rendezVous);

private:
    std::unique_ptr<FileServer> _fileServer;
    // The catalogue state the last accept command carried.
    std::mutex _mutex;
    int32_t _databaseSignature = 0;
    unsigned _databaseRevision = 0;
};
