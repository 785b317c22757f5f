#pragma once
// Sends one e-mail message per call to one mail server: over TLS (from the
// first byte, or after STARTTLS), verified like every client connection,
// authenticated with AUTH LOGIN, as a MIME multipart message with a text
// part, an optional HTML alternative and file attachments. Server, port,
// account and password come from the caller (configuration and secure store).

#include "SmtpMime.h"
#include "VekFilePath.h"
#include "VekString.h"

#include <cstdint>
#include <openssl/ssl.h>
#include <string>
#include <vector>

class ClientConnection;

// The message to send.
struct SimpleSmtpMessage {
    std::string recipient;
    std::string sender;
    // Empty: no "Reply-To:" header; otherwise where replies go instead of the sender.
    std::string replyTo;
    std::string subject;  // UTF-8; encoded on the wire when not ASCII
    std::string text;     // UTF-8
    std::string html;     // UTF-8; empty: no HTML alternative
    std::vector<VekFilePath> attachments;
    // The text is 7-bit ASCII and travels unencoded.
    bool plainAscii = false;
};

class SimpleSmtpClient {
public:
    enum TlsMode : int {
        kImplicitTls = 0,  // TLS from the first byte (submission over TLS)
        kStartTls = 1,     // plain greeting and EHLO, then STARTTLS
    };

    // MIME boundaries: multipart/mixed, multipart/alternative.
    static constexpr const char* kOuterBoundary = "8da124de-5cbc-451e-aec4-8b181d33be21";
    static constexpr const char* kInnerBoundary = "88888888-5cbc-451e-aec4-8b181d335555";
    static constexpr int kReplyBufferSize = 1000;
    // A stalled server gives up the caller after these: the connect with the
    // TLS handshake (each), and every wait for a reply or for the socket to
    // take more data.
    static constexpr unsigned long kDefaultConnectTimeoutMilliSeconds = 30000;
    static constexpr unsigned long kDefaultReadTimeoutMilliSeconds = 60000;

    // `tlsContext` is borrowed: the trusted authorities that verify the
    // server; it must outlive the client.
    SimpleSmtpClient(const std::string& host, int port, const std::string& userName,
                     const std::string& password, SSL_CTX* tlsContext, TlsMode tlsMode);
    virtual ~SimpleSmtpClient();
    SimpleSmtpClient(const SimpleSmtpClient&) = delete;
    SimpleSmtpClient& operator=(const SimpleSmtpClient&) = delete;

    void SetTimeouts(unsigned long connectMilliSeconds, unsigned long readMilliSeconds);

    // 0 when the server accepted the message, -1 otherwise (see GetLastError).
    int SendMessage(const SimpleSmtpMessage& message);
    // The exchange on a given, unconnected socket, which is closed when the
    // call returns, whatever the outcome.
    int SendMessage(int socket, const SimpleSmtpMessage& message);

    // The last failure's message, followed by the server's reply when there
    // was one; empty until a failure, and kept through later successes.
    const VekUtf8String& GetLastError() const { return _lastError; }

    void ReportError(const char* message, const char* detail);
    // Sends the command and reads the whole reply; true when it starts with
    // the expected code, otherwise the error prefix and the reply are reported.
    bool ExecuteCommand(ClientConnection& connection, const std::string& command, char* reply,
                        int replyLength, const char* expectedCode, const char* errorPrefix);
    // Sends every byte; the count, or -1.
    int Send(ClientConnection& connection, const std::string& text);
    // Reads one whole reply (every line of a multi-line reply) into the
    // buffer, without its last line feed; the count of bytes it took, 0 when
    // the server closed, -1 on failure or time-out.
    int Recv(ClientConnection& connection, char* buffer, int bufferLength);
    bool SendAttachments(ClientConnection& connection, const std::vector<VekFilePath>& attachments,
                         const char* outerBoundary);

private:
    bool checkMessage(const SimpleSmtpMessage& message);
    bool exchange(ClientConnection& connection, const SimpleSmtpMessage& message);
    bool startTls(ClientConnection& connection, char* reply);
    bool authenticate(ClientConnection& connection, char* reply);
    std::string messageContent(const SimpleSmtpMessage& message) const;
    // Message data: sent with the transparency rule applied.
    int sendData(ClientConnection& connection, const std::string& text);
    // Waits for the socket; false (reported) on failure or when the deadline passes.
    bool waitForSocket(ClientConnection& connection, bool read, uint32_t deadline);

    std::string _host;
    int _port;
    std::string _userName;
    std::string _password;
    VekUtf8String _lastError;
    SSL_CTX* _tlsContext;
    TlsMode _tlsMode;
    unsigned long _connectTimeout = kDefaultConnectTimeoutMilliSeconds;
    unsigned long _readTimeout = kDefaultReadTimeoutMilliSeconds;
    // Bytes received after the end of the last reply.
    std::string _received;
    smtp_mime::DotStuffer _stuffer;
};
