#pragma once
// Two UDP streams of socket-less connections joined by a user-space relay:
// `sender` opened by this side, `receiver` as the peer sees it. The
// millisecond clock is frozen, so nothing is retransmitted unless a test
// moves it on.

#include "VekClock.h"
#include "VekPortC.h"
#include "ZdpManager.h"
#include "ZdpUdpTestConnection.h"

#include <gtest/gtest.h>

#include <string>

class ZdpUdpStreamFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStart = 1000000;

    void SetUp() override { TheTestClock().FreezeSteadyAt(kStart); }
    void TearDown() override {
        connection.ReleaseStreamRef(senderRef, 1);
        peer.ReleaseStreamRef(receiverRef, 1);
        TheTestClock().ReleaseSteady();
    }

    // Receives one message (or marker) with no waiting: the result, and the
    // bytes into `bytes`.
    int RecvNow(std::string& bytes, unsigned long size = 2000) {
        std::string buffer(size, '\0');
        unsigned long received = 0;
        const int result = receiver.Recv(&buffer[0], size, received, 0);
        bytes.assign(buffer.data(), received);
        return result;
    }

    ZdpManager manager{false, 0};
    TestUdpConnection connection;
    TestUdpConnection peer;
    ZdpUdpStream& sender = *connection.CreateStream(true);
    ZdpUdpStream& receiver = *peer.CreateStream(false, sender.GetStreamId());
    UdpStreamRelay relay{sender, receiver};

private:
    ZdpStream* senderRef = &sender;
    ZdpStream* receiverRef = &receiver;
};
