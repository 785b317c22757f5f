#pragma once
// Whole messages over a connected stream socket: each message is a 2-byte
// big-endian length followed by exactly that many bytes. Non-blocking steps,
// and blocking forms that wait with a time-out and poll an AbortCallback.
// Subclasses (TLS connections) replace Recv, Send and Select, so the same
// framing runs over any transport. One thread uses an object at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

class AbortCallback;

class TcpStringIO {
public:
    // Results of the read, write and select operations.
    enum Result : int {
        kDone = 0,        // message complete, all bytes sent, or socket ready
        kWouldBlock = 1,  // call again later (non-blocking steps only)
        kTimeout = 2,
        kError = 3,       // socket failure, announced length too long, nothing to write
        kPeerClosed = 4,
        kAborted = 5,
    };

    // The most a 2-byte prefix can announce.
    static constexpr unsigned long kLargestFramableLength = 65535;
    // Largest piece of a body taken by one receive.
    static constexpr size_t kReceivePieceSize = 4096;

    // The socket stays owned by the caller.
    TcpStringIO(int socket, unsigned long maxStringLength);
    virtual ~TcpStringIO();
    TcpStringIO(const TcpStringIO&) = delete;
    TcpStringIO& operator=(const TcpStringIO&) = delete;

    // Clears the read state and drops any unsent message. Needed before a
    // second read, and before writing again after a failed write.
    // A message given up after part of it went out leaves the peer unable to
    // find where the next one starts: from then on every read and write fails
    // with kError, also after Reset, and the connection must be replaced.
    void Reset();

    // Frames a message for sending; a longer message than the prefix can carry
    // is refused (traced) and nothing is left pending.
    void SetWriteString(const char* data, unsigned long length);
    // Sends what the socket takes now: kDone, kWouldBlock or kError.
    int writeBufferNonBlocking();
    // Exactly one receive: kDone, kWouldBlock, kError or kPeerClosed.
    int readStringNonBlocking();
    bool HasReadString() const;

    // Reads one message into `text`: kDone, kTimeout, kError, kPeerClosed or kAborted.
    int ReadStringBlocking(std::string& text, unsigned long timeoutMilliSeconds,
                           AbortCallback* callback);
    // Sends one message: kDone, kTimeout, kError or kAborted.
    int WriteStringBlocking(const char* data, unsigned long length,
                            unsigned long timeoutMilliSeconds, AbortCallback* callback);
    // After the last message of an exchange: drops whatever still arrives
    // (TLS session tickets, say) until the peer closes, so that closing here
    // never resets a connection whose peer has not read everything yet.
    // kPeerClosed, kTimeout (the time-out bounds the whole wait), kError or kAborted.
    int WaitForPeerClose(unsigned long timeoutMilliSeconds, AbortCallback* callback);

protected:
    // The transfer primitives: recv/send with flags 0 (send never raises
    // SIGPIPE), and one wait for readability (true) or writability (false).
    virtual ssize_t Recv(void* buffer, size_t size);
    virtual ssize_t Send(const void* data, size_t length);
    virtual int Select(bool read, unsigned long milliSeconds);

    unsigned long _maxStringLength;
    int _socket;
    unsigned char _prefix[2] = {0, 0};
    unsigned _prefixCount = 0;
    unsigned long _stringInLength = 0;
    std::string _stringIn;
    std::unique_ptr<unsigned char[]> _outboundBuffer;
    unsigned long _sendPosition = 0;
    unsigned long _outboundBufferSize = 0;
    bool _framingLost = false;

private:
    bool mustAbort(AbortCallback* callback) const;
    // Called where the pending message is given up: when part of it went out,
    // fails the stream for good and drops the rest. True once the stream has failed.
    bool loseFramingIfPartlySent(const char* caller);
    // kError, traced, once the stream has lost its framing.
    bool refuseUnframed(const char* caller) const;
    // The wait step of the blocking forms: the callback's interval, else the whole time-out.
    static unsigned long waitStep(AbortCallback* callback, unsigned long timeoutMilliSeconds);
};
