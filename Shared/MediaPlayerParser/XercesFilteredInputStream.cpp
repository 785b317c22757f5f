/*
 * Feeds the XML parser a file's bytes with certain three-byte sequences replaced by a question
 * mark. makeStream admits only regular files and returns a stream whose readBytes copies out of an
 * internal buffer, which refillAndFilterBuffer tops up and filter rewrites in place. The unread
 * bytes are the _count bytes from _start on. Until the end of the file has been seen, readBytes
 * holds back the last two, since they may begin a sequence that the next read completes.
 */
#include "XercesFilteredInputStream.h"

#include "AppleXmlParser.h"
#include "VekTrace.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

using namespace xercesc;

namespace {

const FilteredBinFileInputStream::ReplaceDefinition kDefinitions[] = {
    {{0xEF, 0xBF, 0xBF}, 3, {'?'}, 1},  // U+FFFF
    {{0xEF, 0xBF, 0xBE}, 3, {'?'}, 1},  // U+FFFE
    {{0xEF, 0xBB, 0xBF}, 3, {'?'}, 1},  // U+FEFF
};

const uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

}  // namespace

FilteredBinFileInputStream::FilteredBinFileInputStream(const char* fileName, MemoryManager* manager)
    : BinFileInputStream(fileName, manager),
      _buffer(new uint8_t[kBufferCapacity]),
      _replaceDefinitions(std::begin(kDefinitions), std::end(kDefinitions)) {
    for (auto j = _replaceDefinitions.begin(); j != _replaceDefinitions.end(); ++j) {
        VEK_ASSERT(j->_replaceSize <= j->_size);
        // The longest pattern, 3 bytes with the current table, decides how many bytes are held
        // back.
        _maxCharSize = std::max(_maxCharSize, j->_size);
    }
}

FilteredBinFileInputStream::~FilteredBinFileInputStream() = default;

void FilteredBinFileInputStream::refillAndFilterBuffer() {
    if (_count >= _maxCharSize || _endOfFile)
        return;
    // Unread bytes move to the front so that the new ones follow them directly and a split pattern
    // becomes contiguous.
    std::memmove(_buffer.get(), _buffer.get() + _start, _count);
    _start = 0;
    while (_count < kBufferCapacity) {
        // A read may return fewer bytes than asked, so only a result of 0 counts as the end of the
        // file. A file of exactly 8192 bytes fills the buffer without its end being noticed yet.
        const XMLSize_t got = BinFileInputStream::readBytes(_buffer.get() + _count, kBufferCapacity - _count);
        if (got == 0) {
            _endOfFile = true;
            break;
        }
        _count += got;
    }
    size_t from = 0;
    if (_atFileStart) {
        _atFileStart = false;
        if (_count >= sizeof kByteOrderMark && std::memcmp(_buffer.get(), kByteOrderMark, sizeof kByteOrderMark) == 0)
            from = sizeof kByteOrderMark;
    }
    // Bytes held back earlier pass the filter a second time without changing: they contain no
    // whole pattern, and a question mark starts none.
    filter(from);
}

void FilteredBinFileInputStream::filter(size_t from) {
    // One pass with a read and a write position; the write position never
    // passes the read position because no replacement is longer than its
    // pattern, so unread bytes are never overwritten.
    uint8_t* const bytes = _buffer.get();
    size_t read = from;
    size_t write = from;
    while (read < _count) {
        const ReplaceDefinition* match = nullptr;
        for (const ReplaceDefinition& definition : _replaceDefinitions) {
            // A pattern cut off by the end of the buffer does not match, and its bytes are kept as
            // they are.
            if (read + definition._size <= _count &&
                std::memcmp(bytes + read, definition.pattern, definition._size) == 0) {
                match = &definition;
                break;
            }
        }
        if (match == nullptr) {
            bytes[write++] = bytes[read++];
            continue;
        }
        std::memcpy(bytes + write, match->replacement, match->_replaceSize);
        write += match->_replaceSize;
        read += match->_size;
    }
    _count = write;
}

XMLSize_t FilteredBinFileInputStream::readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) {
    XMLSize_t copied = 0;
    while (copied < maxToRead) {
        if (!_endOfFile && _count < _maxCharSize)
            refillAndFilterBuffer();
        if (_count == 0 && _endOfFile)
            break;
        size_t copySize = _count;
        if (!_endOfFile) {
            if (copySize + 1 <= _maxCharSize) {
                // A refill that did not reach the end leaves a full buffer
                // (less what the replacements saved), far more than this.
                VEK_ASSERT(copySize >= _maxCharSize - 1);
                break;
            }
            // With 8192 bytes buffered and a longest pattern of 3, 8190 may be handed out and 2
            // stay.
            copySize = copySize + 1 - _maxCharSize;
        }
        const size_t n = std::min<size_t>(copySize, maxToRead - copied);
        std::memcpy(toFill + copied, _buffer.get() + _start, n);
        _start += n;
        _count -= n;
        copied += n;
    }
    return copied;
}

FilteredLocalFileInputSource::FilteredLocalFileInputSource(const XMLCh* const filePath)
    : LocalFileInputSource(filePath) {}

FilteredLocalFileInputSource::~FilteredLocalFileInputSource() = default;

BinInputStream* FilteredLocalFileInputSource::makeStream() const {
    const AppleXmlParser::XmlStringDecoder path(getSystemId());
    // Only a regular file: a folder fails only once read, and opening a
    // pipe would wait for a writer.
    struct stat status {};
    if (stat(path.GetText(), &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // Owned here until release(), so the stream is deleted when the file did not open.
    std::unique_ptr<FilteredBinFileInputStream> stream(
        new FilteredBinFileInputStream(path.GetText(), getMemoryManager()));
    if (!stream->getIsOpen())
        return nullptr;
    return stream.release();
}
