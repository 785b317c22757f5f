// The demo friend's tracks played through the streaming answer: the content
// cache's own thread downloads them from a demo content host (nginx on
// 127.0.0.1 serving the tracks the project's script makes).

#include "StreamingTestSupport.h"

#include "DemoContentHost.h"
#include "TestBuddy.h"

using namespace streamtest;

namespace {

class DemoStreamingTest : public demohost::WithDemoContentHost<StreamingFixture> {
protected:
    void SetUp() override {
        _host = &Host();
        ASSERT_TRUE(_host->Ok());
        ASSERT_TRUE(_config.Config().SetHalvaneDemoEnabled(true));
        Open();
        StartContentCache();
        ASSERT_NE(TheTestBuddy, nullptr);
        ASSERT_NE(TheTestBuddy->GetXFileSetDelta(), nullptr);
        const XFile* track = TheTestBuddy->GetXFile(2);
        ASSERT_NE(track, nullptr);
        Add(*track, TheTestBuddy->peer, TheTestBuddy->GetPeerId());
    }
    static std::string Sha256(const std::string& path) {
        std::string output;
        RunProgram({"sha256sum", path}, "", &output, ProgramErrors::Passed);
        return output.substr(0, 64);
    }

    demohost::DemoContentHost* _host = nullptr;
};

TEST_F(DemoStreamingTest, ATrackArrivesAsTheHostHasIt) {
    TheTestBuddy->SetContentBaseUrl(_host->BaseUrl());
    TempFolder out("halvane-demo-out");
    const std::string output =
        httptest::Curl({"-A", "Plain/1.0", "-o", out.File("track.mp3"), Url("/file/2")});
    EXPECT_NE(output.find("< HTTP/1.1 200"), std::string::npos) << output;
    EXPECT_NE(output.find("< Content-Length: " + std::to_string(_host->Track(1, 128).size())), std::string::npos)
        << output;
    EXPECT_EQ(Sha256(out.File("track.mp3")), Sha256(_host->TrackPath(1, 128)));
    // Sent as stored: nothing asked of a friend's link.
    EXPECT_EQ(_link.Requests().size(), 0u);
}

// Without a content host the catalogue still shows, and a play fails: the
// answer declared the track's length and ends without its bytes.
TEST_F(DemoStreamingTest, WithoutAContentHostAPlayFails) {
    TheTestBuddy->SetContentBaseUrl("");
    const Answer answer = Request("GET", "/file/2", "User-Agent: Plain/1.0\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Length"), std::to_string(_host->Track(1, 128).size()));
    EXPECT_EQ(answer.body, "");
}

}  // namespace
