#pragma once
// A friend's songs as a compact table of chosen catalogue columns: one row
// per song, one cell per column, numbers of 32 bits and texts as indexes
// into one block of text bytes. A table that holds a whole large library
// keeps each distinct text once (a library repeats its artists, albums and
// genres thousands of times); a page of a listing that is sent while it is
// read (SongPages) keeps every text as it comes, which costs no look-up, and
// is emptied for the next page without giving back its memory.
//
// Thread contract: none of its own; one thread fills it, then any one thread
// at a time reads it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class SongTable {
public:
    struct Column {
        std::string name;  // an XFILES or XFILESMUSIC column name
        bool text;         // kept as text, else as a number (NULL reads 0)
    };

    // With shareTexts, a text met again is kept once.
    explicit SongTable(std::vector<Column> columns, bool shareTexts = true);

    const std::vector<Column>& Columns() const { return _columns; }
    // The index of the named column, or -1.
    int ColumnOf(std::string_view name) const;
    size_t Rows() const { return _songs.size(); }

    // A number as its low 32 bits: the catalogue's numbers (ids, sizes,
    // dates, tags) have no more.
    uint32_t Number(size_t row, size_t column) const { return cell(row, column); }
    // Valid until the next text is set.
    std::string_view Text(size_t row, size_t column) const { return text(cell(row, column)); }
    // Whether the row is a song (a row without a song part has none of its
    // fields).
    bool IsSong(size_t row) const { return _songs[row] != 0; }

    // ---- filling: one AddRow, then each of its cells ----
    void AddRow(bool song);
    void SetNumber(size_t column, int64_t value) { _last[column] = static_cast<uint32_t>(value); }
    void SetText(size_t column, std::string_view value);
    // Ends the filling: the look-up of texts is no longer needed.
    void EndFilling();
    // Appends row `row` of `other`, a table of the same columns.
    void AppendRow(const SongTable& other, size_t row);
    // No rows and no texts, with the memory kept for the next filling.
    void Clear();

private:
    // Rows are kept in blocks of this many, so that a growing table never
    // copies what it holds.
    static constexpr size_t kBlockRows = 4096;

    uint32_t cell(size_t row, size_t column) const {
        return _blocks[row / kBlockRows][(row % kBlockRows) * _columns.size() + column];
    }
    std::string_view text(uint32_t index) const {
        const size_t start = index == 0 ? 0 : _textEnds[index - 1];
        return std::string_view(_textBytes.data() + start, _textEnds[index] - start);
    }
    // The index of a new text holding `value`.
    uint32_t add(std::string_view value);
    // The index of `value` among the texts, added when new.
    uint32_t intern(std::string_view value);
    void growTextIndex();

    std::vector<Column> _columns;
    const bool _shareTexts;
    std::vector<std::unique_ptr<uint32_t[]>> _blocks;
    uint32_t* _last = nullptr;     // the cells of the last row
    std::vector<uint8_t> _songs;   // one per row, also without columns
    // Text i is _textBytes[_textEnds[i - 1], _textEnds[i]); text 0 is the
    // empty text, which also stands for NULL.
    std::string _textBytes;
    std::vector<size_t> _textEnds;
    // While filling with shared texts: open addressing over the texts'
    // indexes (0 is a free slot, as the empty text is never looked up), a
    // power of two in size and at most half full. A listing looks up a text
    // per cell; a node-based map spent most of the filling on its
    // allocations.
    std::vector<uint32_t> _textSlots;
};
