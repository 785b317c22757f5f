/*
 * Reads a stored file in fixed-size blocks for the common send loop. Init opens the file,
 * allocates the read buffer and seeks to the start point; GetNextBuffer then refills that same
 * buffer, so a block is overwritten by the next read.
 */
#include "MediaTranscoderRaw.h"

#include "PcmDecoder.h"
#include "VekTrace.h"

#include <cerrno>
#include <cmath>
#include <sys/types.h>

MediaTranscoderRaw::MediaTranscoderRaw(const VekFilePath& path, uint32_t offsetInSeconds,
                                       uint32_t offsetInBytes)
    : _path(path), _offsetInSeconds(offsetInSeconds), _offsetInBytes(offsetInBytes) {}

MediaTranscoderRaw::~MediaTranscoderRaw() {
    if (_file)
        fclose(_file);
}

bool MediaTranscoderRaw::Init() {
    // A second open would lose the handle the destructor has to close.
    if (_file)
        return false;
    _file = _Port_fopen(_path, _Port_fopen_read, _Port_file_type_regular);
    if (!_file) {
        VEK_ERROR("Error %d opening file <%s>", errno, _path.c_str());
        return false;
    }
    _buffer.reset(new char[kReadSize]);
    if (_offsetInSeconds != 0) {
        if (fseeko(_file, 0, SEEK_END) != 0)
            return false;
        const double size = static_cast<double>(ftello(_file));
        // For a file of 1000000 bytes and an offset of 16384, the start is 500015 after the
        // fraction is cut off.
        const off_t start = static_cast<off_t>(
            std::trunc(size * _offsetInBytes / static_cast<double>(PcmDecoder::kOffsetUnits)));
        if (fseeko(_file, start, SEEK_SET) != 0)
            return false;
    }
    return true;
}

const char* MediaTranscoderRaw::GetNextBuffer(int& length) {
    length = 0;
    if (_ended || !_file)
        return nullptr;
    const size_t got = fread(_buffer.get(), 1, kReadSize, _file);
    if (got > 0) {
        length = static_cast<int>(got);
        return _buffer.get();
    }
    // A short read still hands out its bytes; the end or an error is settled by a read that yields
    // none. The flag makes later calls answer null with 0, also after an error.
    _ended = true;
    if (ferror(_file)) {
        VEK_ERROR("Error %d reading file <%s>", errno, _path.c_str());
        length = -1;
    }
    return nullptr;
}
