#pragma once
// A file request's sink that writes down each answer reaching it, for tests
// of the friend link: which request, from whom, and whether it was an error.

#include "FileAnswerSink.h"
#include "Peer.h"
#include "XRequests.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class RecordingAnswerSink : public FileAnswerSink {
public:
    struct Answer {
        bool failed;
        std::string screenName;
        uint32_t requestId;
        uint32_t fileId;
        int error;
    };

    // Takes none of the bytes: the answer counts as not delivered.
    bool Receive(const Peer& peer, const XResponseFile& header, InputStreamInterface& /*input*/) override {
        record(false, peer, header);
        return false;
    }
    void Fail(const Peer& peer, const XResponseFile& header) override { record(true, peer, header); }

    std::vector<Answer> Answers() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _answers;
    }

private:
    void record(bool failed, const Peer& peer, const XResponseFile& header) {
        std::lock_guard<std::mutex> lock(_mutex);
        _answers.push_back({failed, peer.screenName, header.requestId, header.fileId, static_cast<int>(header.error)});
    }

    std::mutex _mutex;
    std::vector<Answer> _answers;
};
