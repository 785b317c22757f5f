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

// Seeking in a demo track: the range table, byte for byte against the
// host's file, from a host that answers ranges and from one that ignores
// them (the bytes before the start are skipped, never sent as if they were
// the ones asked).
template <class Ranges>
class DemoRangesTest : public demohost::WithDemoContentHost<StreamingFixture, Ranges::value> {
protected:
    void SetUp() override {
        ASSERT_TRUE(this->Host().Ok());
        ASSERT_TRUE(this->_config.Config().SetHalvaneDemoEnabled(true));
        this->Open();
        this->StartContentCache();
        ASSERT_NE(TheTestBuddy, nullptr);
        ASSERT_NE(TheTestBuddy->GetXFileSetDelta(), nullptr);
        const XFile* track = TheTestBuddy->GetXFile(2);
        ASSERT_NE(track, nullptr);
        this->Add(*track, TheTestBuddy->peer, TheTestBuddy->GetPeerId());
        TheTestBuddy->SetContentBaseUrl(this->Host().BaseUrl());
    }
};
TYPED_TEST_SUITE(DemoRangesTest, demohost::HostKinds);

TYPED_TEST(DemoRangesTest, TheRangeTableByteForByte) {
    const std::string track = this->Host().Track(1, 128);
    for (const rangetest::RangeCase& c : rangetest::Cases(track.size()))
        rangetest::Check(c, this->Request("GET", "/file/2", "User-Agent: Plain/1.0\r\n" + rangetest::Header(c)),
                         track, "demo track");
    // The middle of the track, as a player seeks there.
    const size_t middle = track.size() / 2;
    const Answer answer =
        this->Request("GET", "/file/2", "User-Agent: Plain/1.0\r\nRange: bytes=" + std::to_string(middle) + "-\r\n");
    EXPECT_EQ(answer.status, 206);
    EXPECT_TRUE(answer.body == track.substr(middle)) << answer.body.size() << " bytes";
}

}  // namespace
