#pragma once
// For fuzz entry points whose parsers read files by path: a private folder
// made for the run (under /tmp, mode 0700) holding the files an input is
// written to, all removed when the object goes. Header-only, like
// FuzzInvariant.h, for both the libFuzzer binaries and the regression tests.

#include "FuzzInvariant.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

class FuzzScratch {
public:
    // `label` names the folder ("/tmp/halvane-<label>-XXXXXX").
    explicit FuzzScratch(const std::string& label) {
        std::string folder = "/tmp/halvane-" + label + "-XXXXXX";
        if (mkdtemp(&folder[0]) == nullptr)
            FuzzInvariantBroken(label.c_str(), "no scratch folder", nullptr, 0);
        _folder = folder;
    }
    ~FuzzScratch() {
        for (const std::string& file : _files)
            unlink(file.c_str());
        rmdir(_folder.c_str());
    }
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;

    // The path of `name` in the folder, removed with it.
    std::string File(const std::string& name) {
        const std::string path = _folder + "/" + name;
        for (const std::string& file : _files)
            if (file == path)
                return path;
        _files.push_back(path);
        return path;
    }

    // The file `name` holding exactly the bytes; its path.
    std::string Write(const std::string& name, const uint8_t* data, size_t size) {
        const std::string path = File(name);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool written = fd >= 0;
        for (size_t done = 0; written && done < size;) {
            const ssize_t n = write(fd, data + done, size - done);
            written = n > 0;
            done += written ? static_cast<size_t>(n) : 0;
        }
        if (fd >= 0)
            close(fd);
        if (!written)
            FuzzInvariantBroken(path.c_str(), "the scratch file cannot be written", data, size);
        return path;
    }

private:
    std::string _folder;
    std::vector<std::string> _files;
};

// The entry points that pick their reader by the input's first byte: the
// reader its remainder names runs on the rest; an empty input reads nothing.
using FuzzReader = void (*)(const uint8_t* data, size_t size);

template <size_t N>
void RunFuzzReader(const FuzzReader (&readers)[N], const uint8_t* data, size_t size) {
    if (size > 0)
        readers[data[0] % N](data + 1, size - 1);
}
