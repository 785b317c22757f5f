#include "SongTable.h"

#include <utility>

SongTable::SongTable(std::vector<Column> columns) : _columns(std::move(columns)) {
    // Index 0 is the empty text, which also stands for NULL.
    _texts.emplace_back();
    _textIndex.emplace(std::string_view(), 0);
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
    auto found = _textIndex.find(value);
    if (found == _textIndex.end()) {
        const auto index = static_cast<uint32_t>(_texts.size());
        _texts.emplace_back(value);
        found = _textIndex.emplace(std::string_view(_texts.back()), index).first;
    }
    _last[column] = found->second;
}

void SongTable::EndFilling() {
    std::unordered_map<std::string_view, uint32_t>().swap(_textIndex);
}
