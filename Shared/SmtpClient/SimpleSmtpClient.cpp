/*
 * Delivers one mail message over a single SMTP connection. SendMessage checks the message, opens a
 * socket and passes it to the second overload, where exchange runs the dialogue from greeting to
 * QUIT and stops at the first step that fails. Commands go out unaltered through ExecuteCommand,
 * while message content goes through sendData, which doubles leading dots. Bytes read beyond one
 * reply wait in _received for the next Recv, so an object can serve only one exchange at a time.
 * The failing step records its text through ReportError, and its callers just pass the failure up.
 */
#include "SimpleSmtpClient.h"

#include "Base64.h"
#include "ClientConnection.h"
#include "NetworkProxy.h"
#include "SocketUtils.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <openssl/crypto.h>

using namespace smtp_mime;

namespace {

// Shown to the user by the support report dialog.
const char* const kConnectFailed =
    "Unable to connect to the mail server. Please check your Internet connection and that no "
    "firewall blocks the connection.";
const char* const kSecureConnectionFailed =
    "Unable to establish a secure connection to the mail server";
const char* const kReadTimedOut = "Timed out while waiting for the SMTP server";
const char* const kWriteTimedOut = "Timed out while writing to the SMTP server";
const char* const kReadFailed = "Socket error while reading from the SMTP server";
const char* const kWriteFailed = "Socket error while writing to the SMTP server";

// A server that never ends its reply must not fill the memory.
constexpr size_t kMaxReplyLength = 65536;

// Length of the first whole reply in `received`, up to and including the line
// feed of its last line (the first line whose fourth character is not "-");
// 0 while that line has not arrived yet.
size_t completeReplyLength(const std::string& received) {
    // For "250-A\r\n250 B\r\n" the first line feed is at 6 and the fourth character is "-", so the
    // search goes on from 7; the next line feed is at 13 and its line has a space there, so the
    // result is 14.
    size_t start = 0;
    for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t length = end - start;
        // The length test also keeps end - 1 from wrapping below zero when the text begins with a
        // line feed.
        if (length > 0 && received[end - 1] == '\r')
            --length;
        // A line of fewer than four characters, even an empty one, has no room for the "-" and so
        // ends the reply.
        if (length < 4 || received[start + 3] != '-')
            return end + 1;
    }
    return 0;
}

// An interrupted call counts as "not ready": Send and Recv then try again under their deadline
// instead of reporting a socket error.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Login answers need lineBreaks false, because a break inside the encoded text would end the
// command line early. Body parts pass true to keep their lines short.
std::string base64(const std::string& bytes, bool lineBreaks) {
    std::string text;
    Base64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text,
                   lineBreaks);
    return text;
}

// The name an attachment travels under: the file-name part of its path.
std::string attachmentName(const VekFilePath& path) {
    VekFilePath fileName;
    // When the path cannot be split or ends without a file name, the whole path serves as the
    // name, so the result is empty only for an empty path.
    if (VekPathUtils::SplitPath(path, nullptr, &fileName) && !fileName.IsEmpty())
        return fileName.ToStdString();
    return path.ToStdString();
}

}  // namespace

SimpleSmtpClient::SimpleSmtpClient(const std::string& host, int port, const std::string& userName,
                                   const std::string& password, SSL_CTX* tlsContext,
                                   TlsMode tlsMode)
    : _host(host),
      _port(port),
      _userName(userName),
      _password(password),
      _tlsContext(tlsContext),
      _tlsMode(tlsMode) {}

SimpleSmtpClient::~SimpleSmtpClient() {
    VEK_DEBUG("SimpleSmtpClient::~SimpleSmtpClient");
    // OPENSSL_cleanse is used because an ordinary memset on memory about to be freed may be
    // optimized away.
    if (!_password.empty())
        OPENSSL_cleanse(&_password[0], _password.size());
}

void SimpleSmtpClient::SetTimeouts(unsigned long connectMilliSeconds,
                                   unsigned long readMilliSeconds) {
    _connectTimeout = connectMilliSeconds;
    _readTimeout = readMilliSeconds;
}

void SimpleSmtpClient::ReportError(const char* message, const char* detail) {
    // The detail is appended without a separator, which is why the prefixes given to
    // ExecuteCommand end in ": ".
    std::string text = message ? message : "";
    if (detail)
        text += detail;
    // A server's reply may hold bytes that are not UTF-8; the text must stay showable.
    if (!isStringLegalUTF8(text.data(), static_cast<int32_t>(text.size())))
        for (char& c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
    _lastError = VekUtf8String(text);
    VEK_ERROR("%s", text.c_str());
}

int SimpleSmtpClient::SendMessage(const SimpleSmtpMessage& message) {
    // Checked before a socket exists, so a refused message leaves nothing to close.
    if (!checkMessage(message))
        return -1;
    int socket = SocketUtilities::Socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) {
        ReportError("Unable to create socket", nullptr);
        return -1;
    }
    return SendMessage(socket, message);
}

int SimpleSmtpClient::SendMessage(int socket, const SimpleSmtpMessage& message) {
    VEK_INFO("Sending SMTP message");
    // Owns the socket from here on and closes it when the exchange ends.
    ClientConnection connection(socket, sockaddr_in{}, true, _host, _tlsContext, nullptr,
                                _tlsMode == kImplicitTls);
    // Bytes left over from an earlier connection would otherwise be read as this server's
    // greeting.
    _received.clear();
    if (!exchange(connection, message))
        return -1;
    VEK_INFO("Successfully finished sending SMTP message");
    return 0;
}

// Nothing from the message may reach a header or command line with a line
// break of its own: it would end the line and start a header or command the
// caller never wrote.
bool SimpleSmtpClient::checkMessage(const SimpleSmtpMessage& message) {
    // Holds the first reason found; the else-if chain and the !refusal test in the loop keep later
    // ones from replacing it. Text and HTML are not checked, since they go into the body, where
    // line breaks are allowed. The recipient may not be empty, but an empty sender passes and
    // gives "MAIL FROM:<>".
    const char* refusal = nullptr;
    if (message.recipient.empty() || !isSafeAddress(message.recipient))
        refusal = "Invalid recipient address";
    else if (!isSafeAddress(message.sender))
        refusal = "Invalid sender address";
    else if (!message.replyTo.empty() && !isSafeAddress(message.replyTo))
        refusal = "Invalid reply-to address";
    else if (hasControlCharacter(message.subject))
        refusal = "Invalid subject";
    for (const VekFilePath& path : message.attachments)
        if (!refusal && hasControlCharacter(attachmentName(path)))
            refusal = "Invalid attachment name";
    if (refusal)
        ReportError(refusal, nullptr);
    return refusal == nullptr;
}

bool SimpleSmtpClient::exchange(ClientConnection& connection, const SimpleSmtpMessage& message) {
    // Repeated here because a caller may enter through the overload that takes a socket, which
    // does no check of its own.
    if (!checkMessage(message))
        return false;
    sockaddr_in address{};
    // The range is tested before the cast to 16 bits, which would otherwise turn port 65561 into
    // 25.
    if (_port <= 0 || _port > 65535 ||
        !SocketUtilities::GetHostResolution(_host.c_str(), static_cast<uint16_t>(_port), address,
                                            vek_getaddrinfo, vek_freeaddrinfo)) {
        ReportError("Unable to resolve host", nullptr);
        return false;
    }
    DummyCallback noAbort;  // a connect with a callback has a time-out
    if (!connection.Connect(&address, &noAbort, _connectTimeout)) {
        // A failed handshake has closed the socket; a failed connect has not.
        ReportError(connection.GetSocket() == -1 ? kSecureConnectionFailed : kConnectFailed,
                    nullptr);
        return false;
    }

    // One buffer serves the whole dialogue; each reply overwrites the one before. startTls and
    // authenticate receive it as a bare pointer and assume kReplyBufferSize bytes.
    char reply[kReplyBufferSize];
    if (Recv(connection, reply, sizeof(reply)) <= 0)  // greeting; its code is not examined
        return false;
    if (!ExecuteCommand(connection, "EHLO localhost\r\n", reply, sizeof(reply), "250",
                        "SMTP EHLO command failed: "))
        return false;
    if (_tlsMode == kStartTls && !startTls(connection, reply))
        return false;
    // Has to follow the STARTTLS step, because authenticate refuses a connection that is not yet
    // under TLS.
    if (!authenticate(connection, reply))
        return false;

    // Runs in parallel with the envelope array below: entry i holds the code and error prefix for
    // command i, so both arrays and the loop's count of 3 must change together. DATA expects 354,
    // the server's go-ahead for the content, not 250.
    static const struct {
        const char* code;
        const char* prefix;
    } kEnvelope[] = {
        {"250", "SMTP MAIL command failed: "},
        {"250", "SMTP RCPT command failed: "},
        {"354", "SMTP DATA command failed: "},
    };
    const std::string envelope[] = {"MAIL FROM:<" + message.sender + ">\r\n",
                                    "RCPT TO:<" + message.recipient + ">\r\n", "DATA\r\n"};
    for (size_t i = 0; i < 3; ++i)
        if (!ExecuteCommand(connection, envelope[i], reply, sizeof(reply), kEnvelope[i].code,
                            kEnvelope[i].prefix))
            return false;

    // The data begins at the start of a line, whatever an earlier message left behind. From here
    // the state has to run on unbroken through the content and the attachments.
    _stuffer.Reset();
    if (sendData(connection, messageContent(message)) < 0)
        return false;
    if (!SendAttachments(connection, message.attachments, kOuterBoundary))
        return false;
    // Closes the last boundary line into the closing delimiter, adds an empty
    // line and ends the data with the line "." (sent as is, not stuffed).
    return ExecuteCommand(connection, "--\r\n\r\n.\r\n", reply, sizeof(reply), "250",
                          "SMTP message end failed: ") &&
           ExecuteCommand(connection, "QUIT\r\n", reply, sizeof(reply), "221",
                          "SMTP QUIT command failed: ");
}

bool SimpleSmtpClient::startTls(ClientConnection& connection, char* reply) {
    // The server starts its handshake after the 220, so nothing more may be sent in clear once
    // this command succeeds.
    if (!ExecuteCommand(connection, "STARTTLS\r\n", reply, kReplyBufferSize, "220",
                        "SMTP STARTTLS command failed: "))
        return false;
    // Bytes that arrived in clear after the reply would later be taken for
    // replies sent under TLS.
    if (!_received.empty()) {
        ReportError("The SMTP server sent data before the TLS handshake", nullptr);
        return false;
    }
    DummyCallback noAbort;
    if (!connection.StartTls(&noAbort, _connectTimeout)) {
        ReportError(kSecureConnectionFailed, nullptr);
        return false;
    }
    // What the server offered before TLS no longer counts.
    return ExecuteCommand(connection, "EHLO localhost\r\n", reply, kReplyBufferSize, "250",
                          "SMTP EHLO command failed: ");
}

bool SimpleSmtpClient::authenticate(ClientConnection& connection, char* reply) {
    // Asks the connection itself rather than _tlsMode, so the credentials, which Base64 only
    // encodes and does not hide, depend on the actual state of the link.
    if (!connection.IsTls()) {
        ReportError("Refusing to log in to the SMTP server without TLS", nullptr);
        return false;
    }
    // AUTH LOGIN has three turns: the command and the user name are each answered with 334, a
    // request for more, and the password with 235. The values travel as bare Base64 lines, so
    // "secret" is sent as "c2VjcmV0\r\n".
    if (!ExecuteCommand(connection, "AUTH LOGIN\r\n", reply, kReplyBufferSize, "334",
                        "SMTP AUTH LOGIN command failed: ") ||
        !ExecuteCommand(connection, base64(_userName, false) + "\r\n", reply, kReplyBufferSize,
                        "334", "SMTP user rejected: "))
        return false;
    // Kept in a named string so that it can be wiped after the call, whether or not the server
    // accepted it; a temporary in the argument list would be out of reach.
    std::string password = base64(_password, false) + "\r\n";
    bool accepted = ExecuteCommand(connection, password, reply, kReplyBufferSize, "235",
                                   "SMTP password rejected: ");
    OPENSSL_cleanse(&password[0], password.size());
    return accepted;
}

// Builds the headers and the text parts, and ends with an outer boundary that has no line end.
// What follows decides its meaning: "\r\n" and headers open an attachment part, "--" closes the
// message. Addresses are inserted as they are, so checkMessage must have passed first.
std::string SimpleSmtpClient::messageContent(const SimpleSmtpMessage& message) const {
    const std::string outer = kOuterBoundary;
    const std::string inner = kInnerBoundary;
    std::string content = "From:" + message.sender + "\r\nTo:" + message.recipient;
    if (!message.replyTo.empty())
        content += "\r\nReply-To:" + message.replyTo;
    content += "\r\nSubject: " + encodeHeaderText(message.subject) +
               "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" +
               outer + "\"\r\n\r\n";
    content += "This is a multi-part message in MIME format\r\n--" + outer + "\r\n";

    std::string textPart;
    // The caller's plainAscii flag is only a wish: a byte of 0x80 or above, a NUL or a line over
    // 998 characters still sends the text as Base64.
    if (message.plainAscii && fitsSevenBit(message.text)) {
        textPart = "Content-Type: text/plain; charset=us-ascii\r\n"
                   "Content-Transfer-Encoding: 7bit\r\n\r\n" +
                   normalizeLineEnds(message.text);
    } else {
        if (message.plainAscii)
            VEK_WARNING("SMTP message text is not 7-bit ASCII; sending it Base64-encoded");
        textPart = "Content-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n" +
                   base64(message.text, true);
    }

    // Without HTML the text part sits directly in the outer multipart, and the inner boundary is
    // not used at all.
    if (message.html.empty()) {
        content += textPart + "\r\n--" + outer;
        return content;
    }
    content += "Content-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n\r\n--" +
               inner + "\r\n";
    // The text comes before the HTML because multipart/alternative lists its versions from
    // plainest to richest, and readers show the last one they can handle.
    content += textPart;
    content += "\r\n--" + inner +
               "\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
               base64(message.html, true);
    // The inner boundary is closed with a trailing "--" before the next outer boundary opens;
    // attachments are thus siblings of the alternatives, not further versions of the text.
    content += "\r\n--" + inner + "--\r\n\r\n--" + outer;
    return content;
}

bool SimpleSmtpClient::SendAttachments(ClientConnection& connection,
                                       const std::vector<VekFilePath>& attachments,
                                       const char* outerBoundary) {
    const Base64 encoder;  // refuses files over 50 MiB
    for (const VekFilePath& path : attachments) {
        std::string encoded;
        // The file is encoded before anything about it is sent. One that fails can therefore be
        // skipped with a warning while the open boundary still fits whatever comes next.
        if (!encoder.Encode(path, encoded)) {
            VEK_WARNING("Unable to base64 encode the attachment %s", path.c_str());
            continue;
        }
        const std::string name = attachmentName(path);
        // The leading "\r\n" finishes the boundary line the previous part left open; the last
        // sendData of this pass leaves a new one open in the same way.
        const std::string headers =
            "\r\nContent-Type: application/octet-stream; " + fileNameParameter("name", name) +
            "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; " +
            fileNameParameter("filename", name) + "\r\n\r\n";
        if (sendData(connection, headers) < 0 || sendData(connection, encoded) < 0 ||
            sendData(connection, std::string("\r\n--") + outerBoundary) < 0)
            return false;
    }
    return true;
}

int SimpleSmtpClient::sendData(ClientConnection& connection, const std::string& text) {
    // Apply moves the line-start state forward, so each piece must pass through here exactly once
    // and in wire order.
    return Send(connection, _stuffer.Apply(text));
}

bool SimpleSmtpClient::ExecuteCommand(ClientConnection& connection, const std::string& command,
                                      char* reply, int replyLength, const char* expectedCode,
                                      const char* errorPrefix) {
    // Send and Recv have already reported their own failures, so nothing is added here. A server
    // that closes the connection makes Recv return 0, which also counts as failure.
    if (Send(connection, command) < 0 || Recv(connection, reply, replyLength) <= 0)
        return false;
    // Only the first three characters of the reply are compared, so for a multi-line reply the
    // code of its first line decides. Recv has ended the text with a zero, so a shorter reply
    // simply fails to match.
    if (strncmp(reply, expectedCode, 3) != 0) {
        ReportError(errorPrefix, reply);
        return false;
    }
    return true;
}

bool SimpleSmtpClient::waitForSocket(ClientConnection& connection, bool read, uint32_t deadline) {
    for (;;) {
        // Select may report a time-out before the deadline has come, so the clock is read again on
        // each pass and only the deadline test ends the wait as timed out.
        const uint32_t now = _Port_GetMilliSeconds();
        if (_Port_DeadlineReached(deadline, now)) {
            ReportError(read ? kReadTimedOut : kWriteTimedOut, nullptr);
            return false;
        }
        // Unsigned subtraction stays right when the millisecond counter wraps: a deadline of 100
        // with now at 4294967196 leaves 200. The deadline must be tested first, since one already
        // past would give a huge wait.
        int ready = connection.Select(read, static_cast<uint32_t>(deadline - now));
        if (ready == ClientConnection::kDone)
            return true;
        if (ready != ClientConnection::kTimeout) {
            ReportError(read ? kReadFailed : kWriteFailed, nullptr);
            return false;
        }
    }
}

int SimpleSmtpClient::Send(ClientConnection& connection, const std::string& text) {
    // The time-out counts from the last progress: a large attachment on a
    // slow line may take long, a server that takes nothing may not.
    uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(_readTimeout);
    size_t sent = 0;
    while (sent < text.size()) {
        // Writes first and waits only when nothing was taken. After a blocked write, sent is
        // unchanged, so the same bytes are offered again, as OpenSSL expects of a repeated write.
        ssize_t count = connection.Send(text.data() + sent, text.size() - sent);
        if (count > 0) {
            sent += static_cast<size_t>(count);
            deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(_readTimeout);
            continue;
        }
        if (count < 0 && !wouldBlock(errno)) {
            ReportError(kWriteFailed, nullptr);
            return -1;
        }
        if (!waitForSocket(connection, false, deadline))
            return -1;
    }
    // Capped so that a very large count cannot turn negative and look like a failure. Empty text
    // gives 0, which callers accept because they test only for values below zero.
    return static_cast<int>(std::min<size_t>(sent, INT_MAX));
}

int SimpleSmtpClient::Recv(ClientConnection& connection, char* buffer, int bufferLength) {
    if (!buffer || bufferLength <= 0)
        return -1;
    // Leaves an empty, terminated text in the buffer for the paths below that fail.
    buffer[0] = '\0';
    // Set once for the whole reply, unlike the deadline in Send: a server that trickles single
    // bytes cannot prolong the wait.
    const uint32_t deadline = _Port_GetMilliSeconds() + static_cast<uint32_t>(_readTimeout);
    for (;;) {
        // Looks at the stored bytes before touching the socket, because an earlier read may have
        // brought this reply in already; waiting for more could then time out.
        const size_t end = completeReplyLength(_received);
        if (end > 0) {
            // The last line feed becomes the terminating zero; the carriage
            // return before it stays. A longer reply is cut to the buffer.
            const size_t keep = std::min(end - 1, static_cast<size_t>(bufferLength - 1));
            memcpy(buffer, _received.data(), keep);
            buffer[keep] = '\0';
            // Removes the whole reply, even when the buffer took only part of it, so that its tail
            // is not read as the next reply.
            _received.erase(0, end);
            return static_cast<int>(std::min<size_t>(end, INT_MAX));
        }
        // Tested only while no whole reply is stored. Since one read adds at most 1024 bytes,
        // _received stays within 65536 + 1024 = 66560 bytes.
        if (_received.size() > kMaxReplyLength) {
            ReportError("Reply from the SMTP server too long", nullptr);
            return -1;
        }
        if (!waitForSocket(connection, true, deadline))
            return -1;
        char piece[1024];
        ssize_t count = connection.Recv(piece, sizeof(piece));
        if (count == 0) {
            ReportError("Connection to SMTP server closed", nullptr);
            return 0;
        }
        if (count < 0) {
            if (wouldBlock(errno))
                continue;
            ReportError(kReadFailed, nullptr);
            return -1;
        }
        _received.append(piece, static_cast<size_t>(count));
    }
}
