#pragma once
// The sending side of a test whose reader pauses: the stream's send waits on
// the reader, so it runs on a thread of its own while the test reads.

#include "ZdpConnection.h"

#include <atomic>
#include <string>
#include <thread>

// Bytes whose every offset is told apart from its neighbours.
inline std::string CountedBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return bytes;
}

// Opens a stream on `from`, sends `bytes` whole and closes the stream
// gracefully; `sent` holds -1 until then, and the last result after.
inline std::thread SendStreamInBackground(ZdpConnection& from, const std::string& bytes,
                                          std::atomic<int>& sent) {
    sent = -1;
    return std::thread([&from, &bytes, &sent] {
        int id = -1;
        int result = from.OpenStream(id);
        if (result == Zdp::E_OK)
            result = from.Send(id, bytes.data(), bytes.size());
        if (result == Zdp::E_OK)
            result = from.CloseStream(id, false);
        sent = result;
    });
}
