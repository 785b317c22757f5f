#pragma once
// The fuzz entry points' byte source: the input handed out in pieces of one
// size, then the end of the stream, so that a reader meets every split.

#include "HttpResults.h"
#include "HttpSocket.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

class FuzzPieceSource : public HttpByteSource {
public:
    FuzzPieceSource(const uint8_t* data, size_t size, size_t piece) : _data(data), _size(size), _piece(piece) {}
    int ReadSome(void* out, size_t size, size_t& got) override {
        got = std::min({size, _piece, _size - _position});
        if (got == 0)
            return HttpResult::kEndOfStream;
        std::memcpy(out, _data + _position, got);
        _position += got;
        return HttpResult::kSuccess;
    }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _piece;
    size_t _position = 0;
};
