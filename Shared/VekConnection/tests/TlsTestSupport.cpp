/*
 * Builds throw-away certificates by running the openssl program and serves TLS with them, either
 * from a child openssl process or from an echo loop inside the test process. TestPki::Create has
 * to succeed first, because the context makers and OpensslTestServer::Start read the PEM files
 * whose paths it stores. The echo server borrows its SSL_CTX as a raw pointer and never frees it,
 * so the context must outlive the server.
 */
#include "TlsTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// P-256 keys: generated in milliseconds, unlike RSA.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

// Takes the arguments without the program name. The program path is inserted at the front, so the
// subcommand, such as "req", is at index 1 when the error text is built. `error` stays untouched
// on success.
bool openssl(std::vector<std::string> arguments, std::string& error) {
    arguments.insert(arguments.begin(), FindProgram("openssl"));
    std::string output;
    if (RunProgram(arguments, "", &output) == 0)
        return true;
    error = "openssl " + arguments[1] + " failed: " + output;
    return false;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes a self-signed certificate and its unencrypted key as <stem>.crt and <stem>.key. Stem "ca"
// gives ca.key, the name Create later passes to -CAkey.
bool makeCa(const std::string& folder, const std::string& stem, const std::string& name,
            std::string& error) {
    return openssl(concat(concat({"req", "-x509"}, kNewKey),
                          {"-days", "30", "-keyout", folder + "/" + stem + ".key", "-out",
                           folder + "/" + stem + ".crt", "-subj", "/CN=" + name, "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"}),
                   error);
}

}  // namespace

bool TestPki::Create(const std::string& folder, std::string& error) {
    caCertificate = folder + "/ca.crt";
    serverCertificate = folder + "/server.crt";
    serverKey = folder + "/server.key";
    otherCaCertificate = folder + "/other-ca.crt";
    const std::string request = folder + "/server.csr";
    const std::string extensions = folder + "/server.ext";
    if (!WriteTextFile(extensions,
                       "basicConstraints=critical,CA:FALSE\n"
                       "keyUsage=critical,digitalSignature,keyEncipherment\n"
                       "extendedKeyUsage=serverAuth\n"
                       "subjectAltName=DNS:halvane.test,DNS:*.halvane.test,DNS:localhost,"
                       "IP:127.0.0.1\n")) {
        error = "cannot write " + extensions;
        return false;
    }
    // The order matters: signing reads the CA's certificate and key and the server's request, so
    // those steps come first. && stops at the first failure, which leaves that step's message in
    // `error`.
    return makeCa(folder, "ca", kCaName, error) &&
           makeCa(folder, "other-ca", "Other Test CA", error) &&
           openssl(concat(concat({"req"}, kNewKey), {"-keyout", serverKey, "-out", request,
                                                     "-subj", std::string("/CN=") + kServerName}),
                   error) &&
           openssl({"x509", "-req", "-in", request, "-CA", caCertificate, "-CAkey",
                    folder + "/ca.key", "-set_serial", "2", "-days", "30", "-sha256", "-extfile",
                    extensions, "-out", serverCertificate},
                   error);
}

SslContextPtr MakeClientContext(const std::string& caFile) {
    SslContextPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_load_verify_locations(context.get(), caFile.c_str(), nullptr) != 1)
        return nullptr;
    return context;
}

// The certificate goes in before the key, so OpenSSL can reject a key that does not match it. Any
// failure returns null and the half-built context is freed.
SslContextPtr MakeServerContext(const std::string& certificate, const std::string& key) {
    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context ||
        SSL_CTX_use_certificate_chain_file(context.get(), certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), key.c_str(), SSL_FILETYPE_PEM) != 1)
        return nullptr;
    return context;
}

bool OpensslTestServer::Start(const TestPki& pki, const std::string& logPath,
                              const std::vector<std::string>& extraArguments,
                              std::string& error) {
    return _process.StartListening(
        [&](uint16_t port, std::string&) {
            std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                             "127.0.0.1:" + std::to_string(port), "-cert",
                                             pki.serverCertificate, "-key", pki.serverKey, "-www",
                                             "-quiet"};
            argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
            return argv;
        },
        logPath, error);
}

void IgnoreSigPipe() { signal(SIGPIPE, SIG_IGN); }

TlsEchoServer::TlsEchoServer(SSL_CTX* serverContext, int connections)
    : _context(serverContext), _server([this](int fd) { serve(fd); }, connections) {
    IgnoreSigPipe();
}

void TlsEchoServer::serve(int fd) {
    // A test that fails half-way must not leave this thread waiting for ever.
    timeval limit{5, 0};
    // The limit applies to each receive, not to the whole connection. When it expires, the
    // handshake or read fails and the function runs on to its end.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    SSL* ssl = SSL_new(_context);
    if (!ssl)
        return;
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        char buffer[1000];  // smaller than a message, so replies come in pieces
        int got;
        // A client's close, an error and a timeout all end the loop. A 2500-byte record returns as
        // writes of 1000, 1000 and 500 bytes.
        while ((got = SSL_read(ssl, buffer, sizeof(buffer))) > 0)
            if (SSL_write(ssl, buffer, got) != got)
                break;
        SSL_shutdown(ssl);
    }
    // SSL_set_fd does not hand over ownership of the socket, so this leaves `fd` open.
    SSL_free(ssl);
}

int NewTcpSocket() { return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); }

// F_GETFD only queries the descriptor and changes nothing. A number closed and since reused counts
// as open.
bool DescriptorIsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }
