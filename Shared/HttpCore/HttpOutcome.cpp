/*
 * Turns an outcome into a complete plain-text answer through a constant table. The outcome's
 * numeric value is its row index, and two compile-time checks hold the rows to that.
 * HttpAnswerOutcome takes its row from HttpOutcomeOf and overwrites what a handler may already
 * have put into the response.
 */
#include "HttpOutcome.h"

#include <cstddef>

namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
// What a handler may have said about the body it meant to send.
constexpr const char* kFieldsOfTheBody[] = {"Content-Length", "Transfer-Encoding", "Content-Range",
                                            "Content-Encoding", "Content-Disposition"};

// In the order of HttpOutcome.
constexpr HttpOutcomeAnswer kAnswers[] = {
    {HttpOutcome::kBadRequest, 400, "Bad Request", "Bad request: a parameter is missing or not understood.\n"},
    {HttpOutcome::kForbidden, 403, "Forbidden", "Forbidden: this server does not answer this request.\n"},
    {HttpOutcome::kNotFound, 404, "File Not Found", "Not found: nothing here goes by this name.\n"},
    {HttpOutcome::kMethodNotAllowed, 405, "Method Not Allowed", "This path does not take this method.\n"},
    {HttpOutcome::kNotAcceptable, 406, "Not Acceptable", "The answer cannot be given in the form asked for.\n"},
    {HttpOutcome::kPreconditionFailed, 412, "Precondition Failed", "A precondition of the request does not hold.\n"},
    {HttpOutcome::kUriTooLong, 414, "URI Too Long", "The request line is too long.\n"},
    {HttpOutcome::kRangeNotSatisfiable, 416, "Range Not Satisfiable", "No byte of the range asked for exists.\n"},
    {HttpOutcome::kHeaderFieldsTooLarge, 431, "Request Header Fields Too Large",
     "The request's header fields are too large.\n"},
    {HttpOutcome::kInternalError, 500, "Internal Server Error", "The answer could not be made; the log says why.\n"},
    {HttpOutcome::kServiceUnavailable, 503, "Service Unavailable",
     "Not available now (the friend may be offline); try again later.\n"},
};

constexpr bool inOrder() {
    for (size_t i = 0; i < sizeof(kAnswers) / sizeof(kAnswers[0]); ++i)
        if (static_cast<size_t>(kAnswers[i].outcome) != i)
            return false;
    return true;
}
static_assert(inOrder(), "the rows follow the order of HttpOutcome");
// The order check alone would pass a table that lacks its last rows. kServiceUnavailable is 10, so
// 11 rows are required; an outcome added after it has to take its place here.
static_assert(sizeof(kAnswers) / sizeof(kAnswers[0]) == static_cast<size_t>(HttpOutcome::kServiceUnavailable) + 1,
              "every outcome has its row");

}  // namespace

// The index is not range-checked, so the argument must be a declared enumerator.
const HttpOutcomeAnswer& HttpOutcomeOf(HttpOutcome outcome) { return kAnswers[static_cast<size_t>(outcome)]; }

void HttpAnswerOutcome(HttpResponse& response, HttpOutcome outcome) {
    const HttpOutcomeAnswer& answer = HttpOutcomeOf(outcome);
    response.SetStatus(answer.status, answer.reason);
    // A Content-Length of 5000 left by a handler would be taken by HttpWriteResponse as the length
    // of this short text, and the answer would count as cut off. Without the field the length
    // comes from the new body.
    for (const char* field : kFieldsOfTheBody)
        response.Headers().Remove(field);
    response.SetContentType(kTextType);
    response.SetBody(answer.body);
}
