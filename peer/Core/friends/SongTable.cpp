#include "SongTable.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {
constexpr size_t kFirstTextSlots = 4096;
}  // namespace

SongTable::SongTable(std::vector<Column> columns) : _columns(std::move(columns)) {
    // Index 0 is the empty text, which also stands for NULL.
    _texts.emplace_back();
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
    _songs.push_back(song);
    if (_columns.empty())
        return;
    if (row % kBlockRows == 0)
        _blocks.emplace_back(new uint32_t[kBlockRows * _columns.size()]());
    _last = _blocks.back().get() + (row % kBlockRows) * _columns.size();
}

void SongTable::SetText(size_t column, std::string_view value) {
    if (value.empty()) {
        _last[column] = 0;
        return;
    }
    _last[column] = intern(value);
}

uint32_t SongTable::intern(std::string_view value) {
    // A text set after the filling ended finds its look-up again.
    if (_textSlots.empty())
        growTextIndex();
    const size_t mask = _textSlots.size() - 1;
    for (size_t slot = std::hash<std::string_view>()(value) & mask;; slot = (slot + 1) & mask) {
        const uint32_t index = _textSlots[slot];
        if (index == 0) {
            const auto added = static_cast<uint32_t>(_texts.size());
            _texts.emplace_back(value);
            _textSlots[slot] = added;
            if (_texts.size() * 2 > _textSlots.size())
                growTextIndex();
            return added;
        }
        if (_texts[index] == value)
            return index;
    }
}

void SongTable::growTextIndex() {
    size_t size = std::max(kFirstTextSlots, _textSlots.size() * 2);
    while (_texts.size() * 2 > size)
        size *= 2;
    std::vector<uint32_t> slots(size, 0);
    const size_t mask = slots.size() - 1;
    for (uint32_t index = 1; index < _texts.size(); ++index) {
        size_t slot = std::hash<std::string_view>()(_texts[index]) & mask;
        while (slots[slot] != 0)
            slot = (slot + 1) & mask;
        slots[slot] = index;
    }
    _textSlots.swap(slots);
}

void SongTable::EndFilling() { std::vector<uint32_t>().swap(_textSlots); }
