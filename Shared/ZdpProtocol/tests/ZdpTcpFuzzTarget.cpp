// Fuzz entry point: bytes from the relay read as a sequence of frames by the
// reader thread of a connected version-1 TCP relay connection, over a local
// socket pair. The application side takes every announced stream and reads
// what arrives, so no stream's ring stays full; the connection must end DEAD
// (a bad frame, or the end of the input) and close cleanly.
//
// Built into the regression test that CI runs, and into a libFuzzer binary
// with the HALVANE_ZDP_LIBFUZZER option (clang only).

#include "ZdpTcpConnection.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 0;
    {
        ZdpTcpConnection connection(1);
        sockaddr_in nowhere{};
        if (connection.RendezVousWithPeer(ends[0], nowhere, ZdpConnection::CONNECT_TO_TURNSERVER,
                                          "fuzz", "fuzz", 1, 1000) != Zdp::E_OK)
            abort();
        std::set<unsigned> streams;
        std::vector<char> buffer(65536);
        size_t written = 0;
        bool ended = false;
        while (connection.GetState() == ZdpConnection::CONNECTED) {
            if (written < size) {
                const ssize_t sent = send(ends[1], data + written, size - written,
                                          MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent > 0)
                    written += static_cast<size_t>(sent);
            } else if (!ended) {
                shutdown(ends[1], SHUT_WR);
                ended = true;
            }
            // What the connection sends (window updates) is read and dropped.
            while (recv(ends[1], buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
            }
            std::vector<ZdpConnection*> connections;
            std::vector<unsigned> ids;
            connection.ConsumeNewStreams(connections, ids, -1);
            for (unsigned id : ids)
                if (static_cast<int>(id) >= 0)
                    streams.insert(id);
            for (unsigned id : streams) {
                unsigned long received = 0;
                connection.Recv(static_cast<int>(id), buffer.data(), buffer.size(), received, 0);
            }
            usleep(1000);
        }
        if (connection.GetState() != ZdpConnection::DEAD) {
            fprintf(stderr, "the frame reader ended in state %d\n", connection.GetState());
            abort();
        }
        connection.CloseConnection(true);
    }
    close(ends[1]);
    return 0;
}
