#pragma once
// Streams a file as stored, from the request's start point to its end.

#include "MediaTranscoder.h"
#include "VekFilePath.h"

#include <cstdio>
#include <memory>

class MediaTranscoderRaw : public MediaTranscoder {
public:
    // Bytes read from the file per block; two reads make one send.
    static constexpr int kReadSize = 4283;

    // The start is the fraction offsetInBytes / 32767 of the file, taken only
    // when offsetInSeconds is not 0.
    MediaTranscoderRaw(const VekFilePath& path, uint32_t offsetInSeconds, uint32_t offsetInBytes);
    ~MediaTranscoderRaw() override;

    // Opens the file and moves to the start; false once already open.
    bool Init() override;
    // A read error ends the stream as an error, never as the file's end.
    const char* GetNextBuffer(int& length) override;

private:
    const VekFilePath _path;
    const uint32_t _offsetInSeconds;
    const uint32_t _offsetInBytes;
    bool _ended = false;
    FILE* _file = nullptr;
    std::unique_ptr<char[]> _buffer;
};
