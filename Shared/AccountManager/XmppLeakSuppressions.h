#pragma once
// What the leak checker of a sanitizer build is to pass over in a program
// that signs in: the XMPP library keeps each connection's TLS credentials
// and channel-binding data after the connection has gone; neither is this
// program's to free. A program returns it from its __lsan_default_suppressions
// (the literal joins the suppressions of a program that has more).

#define HALVANE_XMPP_LEAK_SUPPRESSIONS              \
    "leak:gnutls_certificate_allocate_credentials\n" \
    "leak:gnutls_session_channel_binding\n"

constexpr const char* kXmppLeakSuppressions = HALVANE_XMPP_LEAK_SUPPRESSIONS;
