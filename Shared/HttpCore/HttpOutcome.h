#pragma once
// What went wrong with a request, as every local server tells its client:
// one table of outcome -> status, reason text and a short body, so that a
// failure is never an empty success, a status is worded one way by every
// server, and a new refusal cannot forget its body or its type.

#include "HttpMessage.h"

enum class HttpOutcome {
    kBadRequest,
    kForbidden,
    kNotFound,
    kMethodNotAllowed,
    kNotAcceptable,
    kPreconditionFailed,
    kUriTooLong,
    kRangeNotSatisfiable,
    kHeaderFieldsTooLarge,
    kInternalError,
    kServiceUnavailable,
};

struct HttpOutcomeAnswer {
    HttpOutcome outcome;
    int status;
    const char* reason;
    const char* body;  // one line of plain text
};

// The row of the outcome.
const HttpOutcomeAnswer& HttpOutcomeOf(HttpOutcome outcome);

// The outcome's status, reason and body (plain text, UTF-8) in place of what
// the answer held. The header fields set so far stay, but those describing
// the body meant to be sent go (its length, range, codings, disposition).
void HttpAnswerOutcome(HttpResponse& response, HttpOutcome outcome);
