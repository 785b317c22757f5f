#pragma once
// The values of one preference domain, kept in a file of the user's own
// (mode 0600): a key file with one group per kind of value, so that a key read
// as another kind than it was written is absent, as with typed preferences.
//
// Every change is made under an exclusive lock on the file's folder: the file
// is read again, the one key changed, and the whole file written to a
// temporary file that is renamed over the old one. A crash at any moment
// leaves either the old file or the new one, and changes made meanwhile by
// another process to other keys are kept.
//
// A change that fails for want of descriptors or memory is tried again a
// few times, then kept: it is read back at once and written with the next
// change, the next reload, or when the object goes, whichever can first.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PreferenceFile {
public:
    enum class Kind { Integer, Boolean, Text, PathList };

    struct Value {
        Kind kind = Kind::Integer;
        int32_t integer = 0;
        bool boolean = false;
        std::string text;
        std::vector<std::string> list;

        static Value Integer(int32_t number);
        static Value Boolean(bool truth);
        static Value Text(std::string text);
        static Value List(std::vector<std::string> items);
    };

    // `path` is the file; its folder is created (private to the user) by the
    // first change. With an empty path the domain is empty and cannot change.
    explicit PreferenceFile(std::string path);
    ~PreferenceFile();
    PreferenceFile(const PreferenceFile&) = delete;
    PreferenceFile& operator=(const PreferenceFile&) = delete;

    const std::string& Path() const { return _path; }

    // Writes the changes kept for later when it can, then reads the file
    // again, the changes still kept read over it. A missing file is an empty
    // domain; a file that cannot be parsed is traced and read as empty.
    // False only when the file exists but cannot be read (the values read
    // before are kept).
    bool Reload();

    // Writes one key as described above; false (traced) when the folder, the
    // lock, the old file or the new file fails for good, and then nothing
    // changed. A transient failure keeps the change for later (traced) and
    // is true.
    bool Write(const std::string& key, const Value& value);

    // Whether a key can be a key of the file: UTF-8 without control
    // characters, '=', '[' or ']', not starting with '#', no space at either end.
    static bool IsStorableKey(const std::string& key);
    // Whether a text can be a value: no NUL byte (and UTF-8, as every text here is).
    static bool IsStorableText(const std::string& text);

    // The value of the key when it was written as that kind; false when absent.
    bool GetInteger(const std::string& key, int32_t& value) const;
    // A truth value, or a number (true when not 0).
    bool GetBoolean(const std::string& key, bool& value) const;
    bool GetText(const std::string& key, std::string& value) const;
    // Absent also when the key holds something else than a list; Damaged
    // when its items cannot be read as UTF-8 texts. The output is emptied first.
    enum class ListRead { Absent, Read, Damaged };
    ListRead GetList(const std::string& key, std::vector<std::string>& value) const;

private:
    class Values;
    using Changes = std::map<std::string, Value>;
    enum class Stored { Written, Later, Failed };

    // One attempt to write the changes into the file; a transient failure
    // says why in `reason`, any other is traced.
    Stored store(const Changes& changes, std::string& reason);
    Stored storeWithRetries(const Changes& changes, std::string& reason);
    static Stored later(std::string& reason, const char* why);

    std::string _path;
    std::unique_ptr<Values> _values;
    Changes _pending;
};
