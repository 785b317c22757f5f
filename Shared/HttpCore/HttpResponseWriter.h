#pragma once
// Sends an answer on a connection: the header, then the body delimited by
// its Content-Length (never more; a body that ends short ends the
// connection), framed by its producer when the answer says
// "Transfer-Encoding: chunked", or else ended by closing the connection.

#include "HttpMessage.h"
#include "HttpSocket.h"

// keepAlive: in, whether the connection may carry a further request; out,
// whether it does after this answer. kSuccess, or the error that ends the
// connection.
int HttpWriteResponse(HttpSocket& socket, HttpResponse& response, bool headersOnly, bool& keepAlive);

// The header block of an answer as sent (status line, fields, empty line);
// fields whose name or value would break the framing are left out.
std::string HttpResponseHeaderText(const HttpResponse& response);
