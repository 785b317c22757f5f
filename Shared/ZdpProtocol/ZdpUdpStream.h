#pragma once
// One stream of a UDP connection: the receive and send halves joined by the
// open flag both watch. A graceful close keeps the stream open, and its Recv
// usable, until the peer acknowledged everything including the end of the
// stream; an abort closes it at once.

#include "PThreadUtils.h"
#include "UdpStreamIn.h"
#include "UdpStreamOut.h"
#include "ZdpStream.h"
#include "ZdpStreamList.h"

class UdpStreamConnection;

class ZdpUdpStream : public ZdpStream {
public:
    ZdpUdpStream(UdpStreamConnection* connection, int streamId, bool createByApiClient);
    ~ZdpUdpStream() override;

    int Close(bool abort) override;
    int CloseSegment() override;
    void RegisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener,
                                         bool forRead) override;
    void UnregisterReadWriteStreamListener(ZdpReadWriteStreamListener* listener) override;

    int Recv(char* buffer, unsigned long size, unsigned long& received, int timeoutMilliSeconds) {
        return _in.Recv(buffer, size, received, timeoutMilliSeconds);
    }
    int Send(const char* buffer, unsigned long size) { return _out.Send(buffer, size); }
    int ApiClientClose(bool abort) { return Close(abort); }
    // Opened by this side's application rather than by the peer's first packet.
    bool IsOpenedLocally() const { return _openedLocally; }

    // The connection's reader and writer threads work on the halves.
    UdpStreamIn& In() { return _in; }
    UdpStreamOut& Out() { return _out; }

private:
    UdpStreamConnection* const _udpConnection;  // not owned
    const bool _openedLocally;
    UdpStreamIn _in;
    UdpStreamOut _out;
    PThreadMutex _closeMutex;
};

class UdpStreamList : public ZdpStreamList<ZdpUdpStream> {
public:
    explicit UdpStreamList(UdpStreamConnection* connection);

protected:
    ZdpUdpStream* CreateStreamObject(ZdpConnection* connection, int streamId,
                                     bool createByApiClient) override;

private:
    UdpStreamConnection* const _udpConnection;  // not owned
};
