#pragma once
// Result codes of the HTTP core. 0 is success; the time-out and deferral
// codes keep the values the request handlers, idle handlers and output
// streams of the local servers exchange.

namespace HttpResult {
constexpr int kSuccess = 0;
constexpr int kFailure = -1;
constexpr int kEndOfStream = -20001;
constexpr int kWouldBlock = -20002;
constexpr int kConnectionClosed = -20003;
constexpr int kInvalidSyntax = -20004;
constexpr int kAborted = -20005;
constexpr int kInvalidState = -20006;
constexpr int kBindFailed = -20007;
constexpr int kConnectFailed = -20008;
constexpr int kTimeout = -20014;
// A request handler or idle handler that cannot answer yet.
constexpr int kDeferred = -20019;
// A request line, or a request head, that does not fit the reader's buffer.
constexpr int kRequestLineTooLong = -20020;
constexpr int kHeaderTooLarge = -20021;
}  // namespace HttpResult
