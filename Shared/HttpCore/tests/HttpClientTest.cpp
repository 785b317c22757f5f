#include "HttpClient.h"
#include "HttpSocket.h"
#include "HttpTestSupport.h"
#include "ThreadSyncHelpers.h"

#include <gtest/gtest.h>

using namespace httptest;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() : _server(0, false, true, false, 0, false, false) {
        _server.AddRequestHandler(&_echo, "/echo");
        _server.AddRequestHandler(&_chunked, "/chunked");
        EXPECT_EQ(_server.Start(), 0);
    }
    // Valid only once the server has started, since the port is asked from it. A function
    // returning a value cannot use ASSERT_TRUE, hence the EXPECT_TRUE.
    HttpUrl Url(const std::string& target) {
        HttpUrl url;
        EXPECT_TRUE(url.Parse("http://127.0.0.1:" + std::to_string(_server.GetPort()) + target));
        return url;
    }

    FunctionHandler _echo{[](HttpRequest& request, const HttpRequestContext&, HttpResponse& response) {
        response.Headers().Set("X-Method", request.method);
        response.Headers().Set("X-Token", request.headers.GetOr("X-Token"));
        response.Headers().Set("X-Host", request.headers.GetOr("Host"));
        // A request without a body gets its query back, which lets a GET be checked too:
        // "/echo?q=1" answers "q=1".
        response.SetBody(request.body.empty() ? request.url.query : request.body);
        return 0;
    }};
    FunctionHandler _chunked{[](HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
        response.Headers().Set("Transfer-Encoding", "chunked");
        // Framed by hand: chunks of 5 and 6 bytes, then the 0 that ends the body. The client must
        // strip the framing and deliver the 11 bytes "hello world".
        response.SetBody("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
        return 0;
    }};
    // Declared after the handlers and so destroyed before them: it was given their addresses.
    HttpServerCore _server;
};

TEST_F(HttpClientTest, RequestHeadersStatusAndBody) {
    HttpClient client;
    HttpHeaders headers;
    headers.Set("X-Token", "t1");
    HttpClientResponse response;
    CollectingStream body;
    ASSERT_EQ(client.Send("POST", Url("/echo"), headers, "payload", response, &body), HttpResult::kSuccess);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.headers.GetOr("X-Method"), "POST");
    EXPECT_EQ(response.headers.GetOr("X-Token"), "t1");
    EXPECT_EQ(response.headers.GetOr("X-Host"), "127.0.0.1:" + std::to_string(_server.GetPort()));
    EXPECT_EQ(body.Bytes(), "payload");
    // The client leaves the caller's stream open, so the caller decides when it ends.
    EXPECT_FALSE(body.Closed());

    CollectingStream chunks;
    ASSERT_EQ(client.Get(Url("/chunked"), response, &chunks), HttpResult::kSuccess);
    EXPECT_EQ(chunks.Bytes(), "hello world");

    // A 404 is still a successful exchange, and a null stream is allowed when the body is not
    // wanted.
    ASSERT_EQ(client.Get(Url("/missing"), response, nullptr), HttpResult::kSuccess);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.reason, "File Not Found");

    CollectingStream closed;
    closed.Close();
    EXPECT_EQ(client.Get(Url("/echo?abc"), response, &closed), HttpResult::kConnectionClosed);
}

TEST_F(HttpClientTest, RefusesUnsafeRequestTexts) {
    HttpClient client;
    HttpHeaders headers;
    // Sent as it is, the line break would end this header and start a second one.
    headers.Set("X-Token", "a\r\nInjected: 1");
    HttpClientResponse response;
    EXPECT_EQ(client.Send("GET", Url("/echo"), headers, "", response, nullptr), HttpResult::kInvalidSyntax);
    EXPECT_EQ(client.Send("GET\r\n", Url("/echo"), HttpHeaders(), "", response, nullptr), HttpResult::kInvalidSyntax);
}

TEST_F(HttpClientTest, ConnectorAndFailures) {
    HttpClient client;
    int connects = 0;
    // One int carries both outcomes: the connected descriptor, or the HttpResult code of the
    // failure.
    client.SetConnector([&](const std::string& host, uint16_t port, int timeout) {
        ++connects;
        int fd = -1;
        const int rc = HttpSocket::Connect(host, port, timeout, fd);
        return rc == HttpResult::kSuccess ? fd : rc;
    });
    HttpClientResponse response;
    CollectingStream body;
    ASSERT_EQ(client.Get(Url("/echo?q=1"), response, &body), HttpResult::kSuccess);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(body.Bytes(), "q=1");

    HttpClient direct;
    ClosedLoopbackPort closed;
    HttpUrl url;
    ASSERT_TRUE(url.Parse("http://127.0.0.1:" + std::to_string(closed.Port()) + "/"));
    EXPECT_EQ(direct.Get(url, response, nullptr), HttpResult::kConnectFailed);

    // A server that never answers: the read time-out ends the wait.
    Latch done;
    LoopbackServer silent([&](int) { done.Wait(std::chrono::seconds(60)); });
    ASSERT_TRUE(url.Parse("http://127.0.0.1:" + std::to_string(silent.Port()) + "/"));
    direct.SetTimeouts(5000, 100);
    EXPECT_EQ(direct.Get(url, response, nullptr), HttpResult::kTimeout);
    // Opened only after the time-out was seen; sooner, the handler could return and end the wait
    // another way.
    done.Open();
}

}  // namespace
