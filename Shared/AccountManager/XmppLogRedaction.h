#pragma once
// The XMPP library logs every element it sends and receives. The payloads
// that carry a secret or what a password can be guessed from (the SASL
// exchange and an account's password field), and chat message bodies (the
// words of whoever writes, friend or not), are replaced before a line
// reaches the log.

#include <string>

// The marker that stands for a hidden payload.
extern const char* const kXmppHiddenPayload;

// `text` with the content of every <auth>, <response>, <challenge>,
// <success>, <password> and <body> element (with or without a namespace prefix)
// replaced by the marker; an element whose end is missing hides the rest.
std::string RedactXmppSecrets(const std::string& text);
