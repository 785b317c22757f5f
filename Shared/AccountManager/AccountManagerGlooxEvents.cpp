// What the XMPP library reports about the connection: established, ended (and
// why), the server certificate, its log lines, and the account-creation
// exchange.

#include "AccountManagerGlooxImpl.h"

#include "VekPortC.h"
#include "VekTrace.h"
#include "XmppLogRedaction.h"

#include <gloox/error.h>
#include <gloox/oob.h>

#include <cstdlib>

namespace {

using Reason = AccountManagerInterface::DisconnectReason;

// Pairs one library error with the reason told to the caller.
struct ErrorReason {
    gloox::ConnectionError error;
    Reason reason;
};

// Every other library error is OtherError.
constexpr ErrorReason kDisconnectReasons[] = {
    {gloox::ConnStreamError, AccountManagerInterface::ConnectionLost},
    {gloox::ConnStreamClosed, AccountManagerInterface::ConnectionLost},
    {gloox::ConnIoError, AccountManagerInterface::ConnectionLost},
    {gloox::ConnProxyAuthRequired, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnProxyAuthFailed, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnConnectionRefused, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnTlsFailed, AccountManagerInterface::ConnectionRefused},
    {gloox::ConnDnsError, AccountManagerInterface::ConnectionFailed},
    {gloox::ConnNotConnected, AccountManagerInterface::ConnectionFailed},
    {gloox::ConnAuthenticationFailed, AccountManagerInterface::AuthenticationFailed},
};

// The first matching entry wins. ConnTlsFailed gives ConnectionRefused, while ConnUserDisconnected
// is not in the table and gives OtherError.
Reason reasonFor(gloox::ConnectionError error) {
    for (const ErrorReason& entry : kDisconnectReasons)
        if (entry.error == error)
            return entry.reason;
    return AccountManagerInterface::OtherError;
}

// Pairs one bit of the library's certificate status with its trace text. A null text marks the
// fault that is traced with both host names.
struct CertificateFault {
    int bit;
    const char* text;  // the name fault has its own trace
};

constexpr CertificateFault kCertificateFaults[] = {
    {gloox::CertInvalid, "Certificate does not chain to a trusted root."},
    {gloox::CertSignerUnknown, "Certificate issuer is not known."},
    {gloox::CertRevoked, "Certificate was revoked."},
    {gloox::CertExpired, "Certificate has expired."},
    {gloox::CertNotActive, "Certificate is not yet active."},
    {gloox::CertWrongPeer, nullptr},
    {gloox::CertSignerNotCa, "Certificate signer is not a CA"},
};

// TLS 1.2 and later, as the TLS library names them ("TLS1.2", "TLS1.3").
bool isCurrentTls(const std::string& protocol) {
    // The text after "TLS1." must be a whole number of at least 2: "TLS1.3" passes, "TLS1.1" is
    // too old, and "TLS1.2x" fails because the number does not reach the end. A name of another
    // form, such as "SSL3", is refused too, so an unknown protocol counts as outdated.
    static const std::string prefix = "TLS1.";
    if (protocol.compare(0, prefix.size(), prefix) != 0 || protocol.size() == prefix.size())
        return false;
    char* end = nullptr;
    const long minor = std::strtol(protocol.c_str() + prefix.size(), &end, 10);
    return *end == '\0' && minor >= 2;
}

}  // namespace

// A connection is opened for one of three purposes: to create an account, to sign in to an account
// just created, or to sign in normally. Only the last reports the login right away.
void AccountManagerGlooxImpl::onConnect() {
    _connected = true;
    // Starts the ping interval at the connection, not at some earlier one.
    _lastPing = _Port_GetMilliSeconds();
    VEK_INFO("XMPP Connected");
    // The registration's own connection never counts as a login; the server is asked which fields
    // it wants, and handleRegistrationFields goes on from there.
    if (isRegistering()) {
        _registration->fetchRegistrationFields();
        return;
    }
    if (_newAccountLogin && _registrationFields) {
        // The login is reported once the new account's vCard is stored.
        tagAccountCreationDate("RACD");
        StoreAccountAttributes({_registrationFields->email, _registrationFields->name});
        return;
    }
    reportLoggedIn();
}

// Records why the connection ended, without calling the caller back. Only the first notice of a
// connection counts, so that a later one cannot overwrite the reason.
void AccountManagerGlooxImpl::onDisconnect(gloox::ConnectionError error) {
    if (_disconnectNotified) {
        VEK_WARNING("Received extraneous XMPP disconnected notification for %d", error);
        return;
    }
    _connected = false;
    _disconnectNotified = true;
    // A requested disconnect is UserRequest whatever code the library gives, and a registration in
    // progress is not evaluated any more.
    if (_disconnectRequested) {
        VEK_INFO("XMPP Disconnected per user request (code %d)", error);
        _disconnectReason = UserRequest;
        return;
    }
    VEK_WARNING("XMPP Disconnected (code %d)", error);
    if (error == gloox::ConnStreamError && _client)
        VEK_ERROR("Stream Error: %s (code %d)", _client->streamErrorText("default").c_str(),
                  _client->streamError());
    if (error == gloox::ConnAuthenticationFailed && _client)
        VEK_ERROR("Auth Error (code %d)", _client->authError());
    _disconnectReason = reasonFor(error);
    // The registration closes its own connection once it has a result, so the library's code says
    // little here. The result noted by handleRegistrationResult replaces the reason.
    if (!isRegistering())
        return;
    _pendingOperation = OperationNone;
    switch (_registrationResult) {
        case RegistrationCreated:
            // Marks that a sign-in to the new account is to follow.
            _accountCreated = true;
            break;
        case RegistrationNameTaken:
            _disconnectReason = AccountAlreadyExists;
            break;
        case RegistrationRefused:
            _disconnectReason = AccountCreationDisabled;
            break;
        case RegistrationFailed:
            _disconnectReason = AccountCreationError;
            break;
        // The connection ended before any result came: the reason from the table stays, for
        // instance ConnectionLost after an I/O error.
        default:
            break;
    }
}

// The return value decides whether the library goes on with the connection. Acceptance needs a
// status without any fault and a current protocol; the loop only traces.
bool AccountManagerGlooxImpl::onTLSConnect(const gloox::CertInfo& info) {
    VEK_INFO("TSL Info - status: %d\nissuer: %s\npeer: %s\nprotocol: %s\nmac: %s\ncipher: %s\n"
             "compression: %s",
             info.status, info.issuer.c_str(), info.server.c_str(), info.protocol.c_str(),
             info.mac.c_str(), info.cipher.c_str(), info.compression.c_str());
    const std::string host = _client ? _client->server() : std::string();
    // The status is a set of bits, so one certificate can have several faults: an expired one for
    // another host gives two traces.
    for (const CertificateFault& fault : kCertificateFaults) {
        if (!(info.status & fault.bit))
            continue;
        if (fault.text)
            VEK_ERROR("%s", fault.text);
        else
            VEK_ERROR("Server name in the certificate (%s) does not match hostname of the "
                      "connection (%s)",
                      info.server.c_str(), host.c_str());
    }
    // Compared with CertOk as a whole, so a status bit missing from the table still refuses the
    // connection.
    bool accepted = info.status == gloox::CertOk;
    if (!isCurrentTls(info.protocol)) {
        VEK_ERROR("TLS Failed. The protocol %s is older than TLS 1.2", info.protocol.c_str());
        accepted = false;
    }
    if (!accepted)
        VEK_ERROR("TLS Failed. Server certificate is invalid (server: %s, issuer: %s)",
                  host.c_str(), info.issuer.c_str());
    return accepted;
}

void AccountManagerGlooxImpl::onResourceBindError(const gloox::Error* error) {
    // -1 stands for a notice without error details.
    VEK_ERROR("onResourceBindError: %d", error ? static_cast<int>(error->error()) : -1);
}

void AccountManagerGlooxImpl::onSessionCreateError(const gloox::Error* error) {
    VEK_ERROR("onSessionCreateError: %d", error ? static_cast<int>(error->error()) : -1);
}

// Passes the library's log lines to the trace at the matching level. A level not listed is traced
// as info, after an error that names it.
void AccountManagerGlooxImpl::handleLog(gloox::LogLevel level, gloox::LogArea area,
                                        const std::string& message) {
    // The library also logs the XML it sends and receives, so the line is redacted before it
    // reaches the trace.
    const std::string line = RedactXmppSecrets(message);
    unsigned traceLevel = VekTrace::kInfo;
    switch (level) {
        case gloox::LogLevelDebug:
            traceLevel = VekTrace::kDebug;
            break;
        case gloox::LogLevelWarning:
            traceLevel = VekTrace::kWarning;
            break;
        case gloox::LogLevelError:
            traceLevel = VekTrace::kError;
            break;
        default:
            VEK_ERROR("Unexpected gloox log level (%d). Assuming info.", level);
            break;
    }
    VEK_TRACE(traceLevel, "XMPP (Area %d): %s", area, line.c_str());
}

// Second step of account creation: the server's set of wanted fields is handed back with the new
// account's values. An answer that arrives when no registration runs is dropped.
void AccountManagerGlooxImpl::handleRegistrationFields(const gloox::JID&, int fields,
                                                       std::string instructions) {
    VEK_INFO("Fields: %d Instructions: %s", fields, instructions.c_str());
    VEK_ASSERT(isRegistering());
    if (!isRegistering() || !_registrationFields || !_registration)
        return;
    _registration->createAccount(fields, *_registrationFields);
}

// One callback serves password changes, account deletion and account creation; _pendingOperation
// tells which one the result belongs to. With no operation pending, the result is ignored.
void AccountManagerGlooxImpl::handleRegistrationResult(const gloox::JID&,
                                                       gloox::RegistrationResult result) {
    if (_pendingOperation == OperationChangingPassword) {
        // The connection stays up; the caller keeps the new password.
        if (result != gloox::RegistrationSuccess)
            VEK_ERROR("Password change failed with error: %d", result);
        // Cleared before the callback, so that the operation is over by the time the caller hears
        // of it.
        _pendingOperation = OperationNone;
        _callbacks.ChangePasswordComplete(result == gloox::RegistrationSuccess);
        return;
    }
    if (_pendingOperation == OperationDeletingAccount) {
        _pendingOperation = OperationNone;
        if (result != gloox::RegistrationSuccess) {
            VEK_ERROR("Delete account failed with error: %d", result);
            _callbacks.DeleteAccountComplete(false);
            return;
        }
        // The success is reported before the disconnect that follows it, so the caller learns of
        // the deletion first.
        _callbacks.DeleteAccountComplete(true);
        if (_client)
            _client->disconnect();
        return;
    }
    if (!isRegistering())
        return;
    // Only noted here. The caller hears nothing until the connection has closed, when onDisconnect
    // turns the result into a reason or into the sign-in. Any result not listed below stays a
    // failure.
    _registrationResult = RegistrationFailed;
    switch (result) {
        case gloox::RegistrationSuccess:
            _registrationResult = RegistrationCreated;
            break;
        case gloox::RegistrationConflict:
            _registrationResult = RegistrationNameTaken;
            break;
        case gloox::RegistrationForbidden:
            _registrationResult = RegistrationRefused;
            break;
        default:
            VEK_ERROR("Unexpecetd registration result: %d. Considering it a failure.", result);
            break;
    }
    // Closed after success as well: the sign-in to the new account uses a connection of its own.
    if (_client)
        _client->disconnect();
}

void AccountManagerGlooxImpl::handleAlreadyRegistered(const gloox::JID&) {
    VEK_WARNING("Received: the account already exists for authentication stream. This is "
                "unexpected.");
}

void AccountManagerGlooxImpl::handleDataForm(const gloox::JID&, const gloox::DataForm&) {
    VEK_INFO("Received Data form for registrartion. This is unexpected.");
}

// Registration through an outside page cannot be completed here, so the connection is closed. No
// registration result is noted.
void AccountManagerGlooxImpl::handleOOB(const gloox::JID&, const gloox::OOB& oob) {
    VEK_ERROR("OOB registration requested. %s: %s. This is unexpected.", oob.desc().c_str(),
              oob.url().c_str());
    if (_client)
        _client->disconnect();
}
