#pragma once
// The byte stream the property-list reader parses: the file's bytes with the
// UTF-8 forms of U+FFFF, U+FFFE and U+FEFF replaced by "?", which music
// players write into titles and the XML parser refuses as characters. The
// file is read through one buffer and filtered in place, a pattern split
// across two reads of the file included.
//
// A byte-order mark as the file's first three bytes is its encoding
// signature and passes unchanged; anywhere else U+FEFF is replaced.

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/util/BinFileInputStream.hpp>

#include <cstdint>
#include <memory>
#include <vector>

class FilteredBinFileInputStream : public xercesc::BinFileInputStream {
public:
    // A byte sequence and the shorter or equally long one written in its place.
    struct ReplaceDefinition {
        uint8_t pattern[8];
        uint32_t _size;
        uint8_t replacement[8];
        uint32_t _replaceSize;
    };

    static constexpr size_t kBufferCapacity = 8192;

    // Opens the file (UTF-8 path bytes); see getIsOpen.
    FilteredBinFileInputStream(const char* fileName, xercesc::MemoryManager* manager);
    ~FilteredBinFileInputStream() override;

    // Up to maxToRead filtered bytes; 0 only at the end of the file. Until
    // the end of the file is seen, the last _maxCharSize - 1 bytes stay in
    // the buffer so that a pattern they begin is matched after the next read.
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override;

private:
    void refillAndFilterBuffer();
    // Filters [from, _count) of the buffer in place; _count shrinks by what
    // the replacements saved.
    void filter(size_t from);

    std::unique_ptr<uint8_t[]> _buffer;
    size_t _start = 0;
    size_t _count = 0;
    bool _endOfFile = false;
    bool _atFileStart = true;
    std::vector<ReplaceDefinition> _replaceDefinitions;
    uint32_t _maxCharSize = 0;
};

class FilteredLocalFileInputSource : public xercesc::LocalFileInputSource {
public:
    explicit FilteredLocalFileInputSource(const XMLCh* const filePath);
    ~FilteredLocalFileInputSource() override;

    // A new FilteredBinFileInputStream on the system id, or null when it is
    // not a regular file or cannot be opened.
    xercesc::BinInputStream* makeStream() const override;
};
