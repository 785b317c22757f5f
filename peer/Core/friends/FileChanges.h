#pragma once
// The changes to the friends' files (their rows or media parts), each made
// under the catalogue cache's mutex: a count that what is kept from the files
// holds against, the summaries of the friends' songs (SongSummary), each kept
// until its friend's files change, and the readers that read one friend's
// files over several holds of the mutex (a song listing sent while it is
// read) and must take what they still need before those files change.
//
// Thread contract: every member is used under the cache's mutex.

#include "SongSummary.h"

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class FileChanges {
public:
    class Reader {
    public:
        // Called under the mutex, at most once, right before the friend's
        // files change: the reader reads what it still needs as they are.
        virtual void BeforeChange() = 0;

    protected:
        ~Reader() = default;
    };

    uint64_t Count() const { return _count; }

    // The caller is about to change the friend's files: its readers are
    // told (and forgotten), its summary is dropped (a caller that keeps it
    // up to date takes it first and puts it back), then the change is
    // counted.
    void Mark(uint32_t peerId) {
        _summaries.erase(peerId);
        std::vector<Reader*> told;
        for (auto at = _readers.begin(); at != _readers.end();) {
            if (at->first == peerId) {
                told.push_back(at->second);
                at = _readers.erase(at);
            } else {
                ++at;
            }
        }
        for (Reader* reader : told)
            reader->BeforeChange();
        ++_count;
    }

    void Add(uint32_t peerId, Reader& reader) { _readers.emplace_back(peerId, &reader); }
    // Nothing for a reader that was already told or never added.
    void Remove(const Reader& reader) {
        for (auto at = _readers.begin(); at != _readers.end(); ++at) {
            if (at->second == &reader) {
                _readers.erase(at);
                return;
            }
        }
    }

    // The friend's kept summary, or null.
    SongSummary* Summary(uint32_t peerId) {
        const auto found = _summaries.find(peerId);
        return found == _summaries.end() ? nullptr : found->second.get();
    }
    std::unique_ptr<SongSummary> TakeSummary(uint32_t peerId) {
        const auto found = _summaries.find(peerId);
        if (found == _summaries.end())
            return nullptr;
        std::unique_ptr<SongSummary> summary = std::move(found->second);
        _summaries.erase(found);
        return summary;
    }
    void PutSummary(uint32_t peerId, std::unique_ptr<SongSummary> summary) {
        _summaries[peerId] = std::move(summary);
    }

private:
    uint64_t _count = 0;
    std::map<uint32_t, std::unique_ptr<SongSummary>> _summaries;
    std::vector<std::pair<uint32_t, Reader*>> _readers;
};
