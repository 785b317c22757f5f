/*
 * Fills a table row by row and stores its texts in one byte block. AddRow points _last at the new
 * row's cells and the setters write through that pointer, so a cell can be set only between its
 * own AddRow and the next. Text cells go through intern or, without sharing, straight to add,
 * which gives the index that text() turns back into bytes.
 */
#include "SongTable.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {
constexpr size_t kFirstTextSlots = 4096;
}  // namespace

SongTable::SongTable(std::vector<Column> columns, bool shareTexts)
    : _columns(std::move(columns)), _shareTexts(shareTexts) {
    // Index 0 is the empty text, which also stands for NULL.
    _textEnds.push_back(0);
    if (_shareTexts)
        _textSlots.assign(kFirstTextSlots, 0);
}

int SongTable::ColumnOf(std::string_view name) const {
    for (size_t i = 0; i < _columns.size(); ++i)
        if (_columns[i].name == name)
            return static_cast<int>(i);
    return -1;
}

void SongTable::AddRow(bool song) {
    const size_t row = _songs.size();
    _songs.push_back(song ? 1 : 0);
    if (_columns.empty())
        return;
    // Clear leaves the blocks in place, so one is made only when the row lies past those kept: row
    // 4096 needs block 1, which a second filling finds already there.
    if (row % kBlockRows == 0 && row / kBlockRows == _blocks.size())
        _blocks.emplace_back(new uint32_t[kBlockRows * _columns.size()]);
    _last = _blocks[row / kBlockRows].get() + (row % kBlockRows) * _columns.size();
    // A new block's cells are unset and a kept block's are old, so zeros make an unfilled cell
    // read as 0 or the empty text.
    std::fill(_last, _last + _columns.size(), 0u);
}

void SongTable::SetText(size_t column, std::string_view value) {
    if (value.empty()) {
        _last[column] = 0;
        return;
    }
    _last[column] = _shareTexts ? intern(value) : add(value);
}

void SongTable::AppendRow(const SongTable& other, size_t row) {
    AddRow(other.IsSong(row));
    for (size_t column = 0; column < _columns.size(); ++column) {
        if (_columns[column].text)
            SetText(column, other.Text(row, column));
        else
            _last[column] = other.Number(row, column);
    }
}

void SongTable::Clear() {
    _songs.clear();
    _last = nullptr;
    _textBytes.clear();
    _textEnds.resize(1);
    if (_shareTexts)
        std::fill(_textSlots.begin(), _textSlots.end(), 0u);
}

uint32_t SongTable::add(std::string_view value) {
    _textBytes.append(value.data(), value.size());
    _textEnds.push_back(_textBytes.size());
    return static_cast<uint32_t>(_textEnds.size() - 1);
}

uint32_t SongTable::intern(std::string_view value) {
    // A text set after the filling ended finds its look-up again.
    if (_textSlots.empty())
        growTextIndex();
    const size_t mask = _textSlots.size() - 1;
    for (size_t slot = std::hash<std::string_view>()(value) & mask;; slot = (slot + 1) & mask) {
        const uint32_t index = _textSlots[slot];
        if (index == 0) {
            const uint32_t added = add(value);
            _textSlots[slot] = added;
            // The empty text counts too: with 4096 slots the 2048th distinct text makes 2049 ends,
            // and 4098 > 4096 doubles the slots. The free slots also end the probing.
            if (_textEnds.size() * 2 > _textSlots.size())
                growTextIndex();
            return added;
        }
        if (text(index) == value)
            return index;
    }
}

void SongTable::growTextIndex() {
    size_t size = std::max(kFirstTextSlots, _textSlots.size() * 2);
    while (_textEnds.size() * 2 > size)
        size *= 2;
    std::vector<uint32_t> slots(size, 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t index = 1; index < _textEnds.size(); ++index) {
        size_t slot = std::hash<std::string_view>()(text(index)) & mask;
        while (slots[slot] != 0)
            slot = (slot + 1) & mask;
        slots[slot] = index;
    }
    _textSlots.swap(slots);
}

// The swap gives the memory back, which clear() would not.
void SongTable::EndFilling() { std::vector<uint32_t>().swap(_textSlots); }
