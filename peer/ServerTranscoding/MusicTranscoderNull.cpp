/*
 * Serves a private copy of the album art in slices of the working buffer's size, without touching
 * the song file or an encoder.
 */
#include "MusicTranscoderNull.h"

#include <algorithm>
#include <cstring>

bool MusicTranscoderNull::Init() {
    _length = _albumArt ? _albumArtLength : 0;
    _art.reset(new char[std::max<uint32_t>(_length, 1)]);
    if (_length > 0)
        std::memcpy(_art.get(), _albumArt, _length);
    _position = 0;
    return true;
}

const char* MusicTranscoderNull::GetNextBuffer(int& length) {
    length = 0;
    if (_finished || _position >= _length)
        return nullptr;
    // Art of 200000 bytes goes out as 131072 and then 68928. A short slice sets the finished flag;
    // art that is an exact multiple ends by the position test instead.
    const uint32_t count = std::min<uint32_t>(_length - _position, kWorkingBufferSize);
    if (count < static_cast<uint32_t>(kWorkingBufferSize))
        _finished = true;
    const char* block = _art.get() + _position;
    _position += count;
    length = static_cast<int>(count);
    return block;
}
