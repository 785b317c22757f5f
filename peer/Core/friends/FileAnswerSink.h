#pragma once
// Where a friend's answer to one file request goes: the request is queued on
// the friend's link together with its sink, and the link hands the answer
// straight to it, so nothing has to find the request again by its id.
//
// Thread contract: called from the friend-link thread that sent the request,
// at most once per request (an answer, or an error answer when the request
// fails or is never answered), never while the caller holds a cache mutex.
// A sink outlives its request: an answer after the request timed out or its
// cache went away is refused, not delivered.

#include <memory>

class InputStreamInterface;
class Peer;
class XResponseFile;

class FileAnswerSink {
public:
    FileAnswerSink() = default;
    virtual ~FileAnswerSink() = default;
    FileAnswerSink(const FileAnswerSink&) = delete;
    FileAnswerSink& operator=(const FileAnswerSink&) = delete;

    // The friend's answer without error, read from `input`; true when the
    // bytes were delivered to their normal end. Only the friend the request
    // was sent to may answer it, and only for the file asked.
    virtual bool Receive(const Peer& peer, const XResponseFile& header, InputStreamInterface& input) = 0;
    // The friend's error answer, or none coming: the request ends.
    virtual void Fail(const Peer& peer, const XResponseFile& header) = 0;
};
