// Many threads on one connection: local streams opened, used and closed,
// peer streams announced and taken by waiters, references taken and given
// back in bulk, until another thread declares the connection DEAD. Every
// thread must come to an end, and every stream must be deleted with the
// connection (LeakSanitizer and ThreadSanitizer builds check the rest).

#include "ThreadSyncHelpers.h"
#include "ZdpTestConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct ConnectedConnection : TestZdpConnection {
    ConnectedConnection() {
        sockaddr_in nowhere{};
        RendezVousWithPeer(-1, nowhere, CONNECT_DIRECT, "", "", 0, 0);
    }
};

TEST(ZdpConcurrency, ThreadsOnOneConnectionEndWhenItDies) {
    auto connection = std::make_unique<ConnectedConnection>();
    TestZdpConnection& c = *connection;
    std::atomic<int> operations{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;

    for (int opener = 0; opener < 3; ++opener) {
        threads.emplace_back([&c, &operations, opener] {
            for (int round = 0;; ++round) {
                int id = -1;
                const int opened = c.OpenStream(id);
                if (opened == Zdp::E_NOT_CONNECTED)
                    return;
                if (opened != Zdp::E_OK)
                    continue;  // all ids in use for a moment
                c.Send(id, "payload", 7);
                c.CloseSegment(id);
                ZdpStream* stream = c.GetStreamRef(id);
                c.IsStreamOpened(id);
                if (stream)
                    c.ReleaseStreamRef(stream, 1);
                // A few streams stay open, for the end of the connection.
                if (round >= opener + 1)
                    c.CloseStream(id, round % 2 == 0);
                ++operations;
            }
        });
    }
    for (unsigned long timeout : {Zdp::kNoTimeLimit, 5ul}) {
        threads.emplace_back([&c, &operations, &taken, timeout] {
            for (;;) {
                int id = -1;
                const int result = c.WaitForNewStream(id, timeout);
                if (result == Zdp::E_NOT_CONNECTED) {
                    EXPECT_EQ(id, -1);
                    return;
                }
                if (result != Zdp::E_OK)
                    continue;
                char buffer[16];
                unsigned long received = 0;
                c.Recv(id, buffer, sizeof(buffer), received, 0);
                c.CloseStream(id, false);
                ++taken;
                ++operations;
            }
        });
    }
    threads.emplace_back([&c, &operations] {
        for (int next = 0; !c.IsConnectionStale(); next = (next + 1) % 128) {
            const int id = 128 + next;
            if (c.PeerOpensStream(id)) {
                if (ZdpStream* stream = c.GetStreamRef(id)) {
                    static_cast<TestZdpStream*>(stream)->Deliver("from the peer");
                    c.ReleaseStreamRef(stream, 1);
                }
            }
            ++operations;
        }
    });
    threads.emplace_back([&c, &operations] {
        std::vector<TestZdpStream*> all;
        while (!c.IsConnectionStale()) {
            c.Streams().GetAllStreamRefs(all);
            c.Streams().ReleaseAllStreamRefs(all);
            ++operations;
        }
    });

    const bool busy = WaitUntil([&] { return operations.load() >= 5000 && taken.load() >= 50; },
                                std::chrono::seconds(60));
    connection->SetState(ZdpConnection::DEAD);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(busy) << operations.load() << " operations, " << taken.load()
                      << " peer streams taken";
    EXPECT_TRUE(connection->IsConnectionStale());
    EXPECT_GT(TestZdpStream::Instances(), 0);
    connection.reset();
    EXPECT_EQ(TestZdpStream::Instances(), 0);
}

}  // namespace
