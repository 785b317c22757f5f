// A friend link's exchanges over a real transport link on 127.0.0.1: the
// order in which queued requests go out, and what the client side does with
// answers that do not belong to the request sent. The friend's side is
// played by the test, which reads each request the way the serving side
// does and answers as each case needs.

#include "ClientCache.h"
#include "ClientProcessorManager.h"
#include "EngineTestSupport.h"
#include "RecordingAnswerSink.h"
#include "SessionKey.h"
#include "TraceCapture.h"
#include "XRequests.h"
#include "XmlSerialize.h"
#include "ZdpLinkPairFixture.h"
#include "ZdpUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using enginetest::ClientSection;
using enginetest::CommonSection;

// Sixty-four hex digits, counting up from 00 to 1f, so 32 bytes. SetUp() decodes them into _key,
// and both ends of the link work from that one value.
constexpr char kKeyText[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Passed both to the wait for a new stream and to the read of its request, so a friend's thread
// whose client stays silent gives up and can be joined.
constexpr unsigned long kStreamWait = 20000;

// The traces expected below spell this name and device out as "bob - Attic", and the sinks report
// "bob" as screen name, so a change here has to be made there too.
const Peer& FriendPeer() {
    static const Peer peer("bob", "Attic");
    return peer;
}

// Serves the link handed to it on thread 0 only, so that requests go out
// one at a time in the order they are taken.
class LinkedClientProcessor : public ClientProcessor {
public:
    using ClientProcessor::ClientProcessor;
    // Hands in a link that is already connected, together with its key. Ownership of the
    // connection passes to the processor.
    void Adopt(std::unique_ptr<ZdpConnection> connection, const VekCrypto::Key& key) {
        adoptConnection(std::move(connection), key);
    }
    // Threads other than 0 go straight to the wait, so they never take a request out of turn.
    bool Process(int threadIndex) override {
        if (threadIndex == 0)
            connectionProcessingLoop(0);
        // Thread 0 comes here too once its loop returns. After a bad connection the processor
        // therefore stays put until Shutdown() and does not enter the loop a second time, which
        // lets a test examine the traces and sinks of one pass.
        WaitMustShutdown();
        return true;
    }
};

// The link fixture's set-up and tear-down run inside the test's own.
class LinkPair : public ZdpLinkPairFixture {
public:
    // GoogleTest leaves TestBody() pure virtual. The empty override makes the class concrete, so
    // that it can be a plain member of another fixture.
    void TestBody() override {}
    using ZdpLinkPairFixture::Link;
    using ZdpLinkPairFixture::LinkTcp;
    void Up() { SetUp(); }
    void Down() { TearDown(); }
};

// A test queues requests on _processor, starts the friend's side with ServeStreams(), then calls
// StartLink() so that thread 0 begins sending. Joining _friend tells that the friend has finished
// its part; what the client made of the answers is read from the recording sinks and the captured
// traces.
class ClientProcessorLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        CommonSection common;
        // No TLS context (no authority file): nothing here talks to the connection server.
        _setup.Init(common.Xml() + ClientSection(_setup.Folder().File("absent-ca.pem")));
        ASSERT_NE(TheConfig, nullptr);
        ASSERT_TRUE(_links.Initialize()) << _capture.Dump();
        ASSERT_TRUE(DecodeSessionKey(kKeyText, false, _key));
        _link.Up();
        // Fills both ends of _pair: `a` goes to the processor in StartLink(), `b` stays with the
        // test as the friend's end.
        _link.LinkTcp(_pair, "friend-link");
        _processor = std::make_unique<LinkedClientProcessor>(_links, FriendPeer());
        ASSERT_TRUE(_processor->Initialize());
    }
    void TearDown() override {
        // Null when the test has already dropped the processor itself, as the last two tests do.
        if (_processor) {
            _processor->Shutdown();
            // A processor that was set up but never started has no threads whose end could be
            // waited for.
            if (_processor->HasThreads())
                _processor->WaitShutdownCompletion();
            _processor.reset();
        }
        // Has to come before _pair.b is reset, because the friend's thread reads and writes
        // through it. Destroying a std::thread that is still joinable would also end the whole
        // test program.
        if (_friend.joinable())
            _friend.join();
        _pair.b.reset();
        _link.Down();
        PeerCleanup();
    }

    // The connection is adopted before the threads start, since thread 0 goes straight into the
    // processing loop. Requests queued before this call are all waiting when it takes its first
    // one. The call empties _pair.a, so another start needs a new LinkTcp().
    void StartLink() {
        _processor->Adopt(std::move(_pair.a), _key);
        ASSERT_TRUE(_processor->Startup(false));
    }

    // The friend's side of one stream: the request it carries (decrypted),
    // then `answer` gets the stream's key to reply with.
    using Answer = std::function<void(int streamId, VekCrypto::Key& key, const std::string& request)>;
    // Answers `count` streams one after the other on a thread of its own. The function object is
    // copied into the thread, but whatever it captured by reference must live until _friend is
    // joined. A failed wait, read or decryption ends the thread quietly; the test then notices the
    // missing answers.
    void ServeStreams(int count, Answer answer) {
        _friend = std::thread([this, count, answer] {
            for (int served = 0; served < count; ++served) {
                int streamId = -1;
                if (_pair.b->WaitForNewStream(streamId, kStreamWait) != 0)
                    return;
                // Each stream starts from a fresh copy of the link's key. The same copy decrypts
                // the request and is then handed to `answer` to encrypt the reply, while _key
                // stays as it was for the next stream.
                VekCrypto::Key key = _key;
                std::unique_ptr<char[]> buffer;
                uint32_t size = 0;
                if (ZdpUtils::AllocAndReadSizedBuffer(_pair.b.get(), streamId, buffer, size, kStreamWait) != 0)
                    return;
                unsigned char* plain = nullptr;
                unsigned int plainSize = 0;
                if (!key.PadDecrypt(reinterpret_cast<unsigned char*>(buffer.get()), size, &plain, &plainSize))
                    return;
                // Copied with its explicit length, because the decrypted bytes are not taken to
                // end in a zero; the buffer can then be freed before the answer is made.
                const std::string request(reinterpret_cast<char*>(plain), plainSize);
                delete[] plain;
                answer(streamId, key, request);
            }
        });
    }

    // Writes the bytes as they are, in the sized form that the reading side expects, so callers
    // encrypt them first. It runs on the friend's thread.
    void Send(int streamId, const std::string& bytes) {
        EXPECT_EQ(ZdpUtils::WriteSizedBuffer(_pair.b.get(), streamId, bytes.data(),
                                             static_cast<uint32_t>(bytes.size())),
                  0);
    }
    // Answers with an encrypted header alone. As it carries an error, no file content follows it.
    // The ids are the caller's choice, which lets a test answer for a request that was never sent.
    void SendHeader(int streamId, VekCrypto::Key& key, uint32_t requestId, uint32_t fileId) {
        XResponseFile header;
        header.requestId = requestId;
        header.fileId = fileId;
        header.error = XRESPONSE_FILE_ERROR_INVALID_FILE_ID;
        VekXmlEncoded encoded{nullptr, 0, true};
        ASSERT_TRUE(XmlEncryptAndSerialize(header, key, encoded));
        Send(streamId, std::string(encoded.data, encoded.length));
        delete[] encoded.data;
    }

    // Parsing allocates the record, so it is copied out and freed here. A document that does not
    // parse gives a default-constructed request instead of a null dereference.
    static XRequestFileWithProfile FileRequest(const std::string& document) {
        XRequestFileWithProfile* parsed = nullptr;
        XmlAllocateAndDeserialize(document.data(), document.size(), &parsed, 0);
        XRequestFileWithProfile request = parsed ? *parsed : XRequestFileWithProfile();
        delete parsed;
        return request;
    }

    // Members are destroyed in reverse order, so the processor goes before the manager it refers
    // to, and the configuration set up here goes last.
    enginetest::EngineSetup _setup;
    TraceCapture _capture;
    ClientProcessorManager _links;
    LinkPair _link;
    LinkPair::Link _pair;
    VekCrypto::Key _key{0u};
    std::unique_ptr<LinkedClientProcessor> _processor;
    std::thread _friend;
};

TEST_F(ClientProcessorLinkTest, QueuedFileRequestsGoOutNewestFirst) {
    std::vector<std::shared_ptr<RecordingAnswerSink>> sinks;
    for (uint32_t id = 1; id <= 3; ++id) {
        sinks.push_back(std::make_shared<RecordingAnswerSink>());
        // All three are queued before the link starts, with file ids 11, 12 and 13, so the order
        // seen by the friend is the queue's and not a matter of timing.
        ASSERT_TRUE(_processor->RequestFileWithProfile(XRequestFileWithProfile(id, 10 + id, 0, 0), sinks.back()));
    }
    std::mutex mutex;
    std::vector<uint32_t> seen;
    ServeStreams(3, [&](int streamId, VekCrypto::Key& key, const std::string& document) {
        const XRequestFileWithProfile request = FileRequest(document);
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(request.requestId);
        }
        // Repeats the request's own ids, which is what makes the client accept the header as the
        // answer to this stream.
        SendHeader(streamId, key, request.requestId, request.fileId);
        _pair.b->CloseStream(streamId, false);
    });
    StartLink();
    // After the join the friend has sent its last answer, but the client may still be reading it.
    // Request 1 is the oldest and so goes out last, which is why the wait below looks for its
    // trace.
    _friend.join();
    EXPECT_EQ(seen, (std::vector<uint32_t>{3, 2, 1}));
    // Each error answer reached the sink queued with its own request.
    ASSERT_TRUE(enginetest::WaitForText([&] { return _capture.Dump(); }, "requestId=1, fileId=11"));
    EXPECT_EQ(_capture.Count("receiving XResponseFile with ERROR 10"), 3u);
    EXPECT_EQ(_capture.Count("ends unanswered"), 0u);
    for (uint32_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        const auto answers = sinks[id - 1]->Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].failed);
        EXPECT_EQ(answers[0].screenName, "bob");
        EXPECT_EQ(answers[0].requestId, id);
        EXPECT_EQ(answers[0].fileId, 10 + id);
        EXPECT_EQ(answers[0].error, static_cast<int>(XRESPONSE_FILE_ERROR_INVALID_FILE_ID));
    }
}

TEST_F(ClientProcessorLinkTest, AnswersThatAreNotForTheRequestSentRenewTheConnection) {
    struct Row {
        const char* name;
        std::function<void(int, VekCrypto::Key&, const XRequestFileWithProfile&)> answer;
        const char* trace;
    };
    // 7 + 3000 + 8 = 3015 bytes, well over the length allowed for the trace further down. The
    // unprintable bytes show up there as dots.
    const std::string noise = "<Noise>" + std::string(3000, '\x01') + "</Noise>";
    const Row rows[] = {
        {"another request id",
         [this](int streamId, VekCrypto::Key& key, const XRequestFileWithProfile& r) {
             // Request 7 is answered as 8 with the right file id 70, so the request id is the one
             // thing that does not match.
             SendHeader(streamId, key, r.requestId + 1, r.fileId);
         },
         "answers no request sent on this stream"},
        {"neither record",
         [this, &noise](int streamId, VekCrypto::Key& key, const XRequestFileWithProfile&) {
             // Encrypted properly with the stream's key, so that the client can decrypt it and
             // turns it down for its content.
             unsigned char* cipher = nullptr;
             unsigned int length = 0;
             ASSERT_TRUE(key.PadEncrypt(reinterpret_cast<const unsigned char*>(noise.data()),
                                        static_cast<unsigned>(noise.size()), &cipher, &length));
             Send(streamId, std::string(reinterpret_cast<char*>(cipher), length));
             delete[] cipher;
         },
         "UNEXPECTED MESSAGE <<Noise>...."},
    };
    for (const Row& each : rows) {
        SCOPED_TRACE(each.name);
        // The first row uses the link and processor from SetUp(). Each row drops both at its end,
        // so the next one builds a new pair here.
        if (!_processor) {
            _link.LinkTcp(_pair, std::string("friend-link-") + each.name);
            _processor = std::make_unique<LinkedClientProcessor>(_links, FriendPeer());
            ASSERT_TRUE(_processor->Initialize());
        }
        // The counts below are per row; without this the second row would also count the first
        // one's unanswered request.
        _capture.Clear();
        const auto sink = std::make_shared<RecordingAnswerSink>();
        ASSERT_TRUE(_processor->RequestFileWithProfile(XRequestFileWithProfile(7, 70, 0, 0), sink));
        ServeStreams(1, [&](int streamId, VekCrypto::Key& key, const std::string& document) {
            each.answer(streamId, key, FileRequest(document));
        });
        StartLink();
        _friend.join();
        ASSERT_TRUE(enginetest::WaitForText([&] { return _capture.Dump(); }, "returning because of bad connection"));
        EXPECT_TRUE(_capture.Contains(each.trace, 3)) << _capture.Dump();
        // The request ended at once at its sink, with an error.
        EXPECT_EQ(_capture.Count("request id 7 for fileid 70 from peer-server <bob - Attic> ends unanswered"), 1u);
        const auto answers = sink->Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].failed);
        EXPECT_EQ(answers[0].requestId, 7u);
        // The client's own code for a request without a usable answer, as opposed to an error sent
        // by the friend.
        EXPECT_EQ(answers[0].error, ClientProcessor::kUnansweredError);
        for (const TraceRecord& record : _capture.Records()) {
            if (record.message.find("UNEXPECTED MESSAGE") != std::string::npos) {
                // The message quotes the unexpected document, so it must be cut: 1024 for the
                // quoted part and 100 for the words around it. The first row has no such record
                // and passes through this loop unchecked.
                EXPECT_LE(record.message.size(), 1024u + 100u);
            }
        }
        // The same order as in TearDown(). It leaves _processor null, which tells the next row to
        // build a new link and TearDown() that nothing is left to stop.
        _processor->Shutdown();
        _processor->WaitShutdownCompletion();
        _processor.reset();
        _pair.b.reset();
    }
}

TEST_F(ClientProcessorLinkTest, RequestsLeftInTheQueueEndWithAnError) {
    std::vector<std::shared_ptr<RecordingAnswerSink>> sinks;
    for (uint32_t id = 1; id <= 3; ++id) {
        sinks.push_back(std::make_shared<RecordingAnswerSink>());
        ASSERT_TRUE(_processor->RequestFileWithProfile(XRequestFileWithProfile(id, 20 + id, 0, 0), sinks.back()));
    }
    // The link was never started, so destroying the processor is what ends the three requests.
    // That happens within this call, and the checks below need no waiting.
    _processor.reset();
    for (uint32_t id = 1; id <= 3; ++id) {
        EXPECT_TRUE(_capture.Contains("request id " + std::to_string(id) + " for fileid " +
                                      std::to_string(20 + id) + " from peer-server <bob - Attic> ends unanswered"));
        const auto answers = sinks[id - 1]->Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers[0].failed);
        EXPECT_EQ(answers[0].requestId, id);
        EXPECT_EQ(answers[0].fileId, 20 + id);
        EXPECT_EQ(answers[0].error, ClientProcessor::kUnansweredError);
    }
}

}  // namespace
