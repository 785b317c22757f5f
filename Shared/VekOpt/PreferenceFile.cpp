/*
 * Keeps typed preferences in a GLib key file, with a parsed copy in memory that answers the
 * getters and a map of changes still waiting for the disk. Write and the destructor go through
 * storeWithRetries, while Reload makes one attempt with store, which locks the folder, reads the
 * file afresh, applies the changes and replaces the file. Success swaps the copy in memory for
 * what was written and empties the map; a transient failure makes Write put its change into both.
 * Other processes' changes show up only after a Reload or a successful store.
 */
#include "PreferenceFile.h"

#include "UserFolders.h"
#include "VekTrace.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// One group per kind; a key lives in exactly one of them.
struct KindGroup {
    PreferenceFile::Kind kind;
    const char* group;
};
constexpr KindGroup kGroups[] = {
    {PreferenceFile::Kind::Integer, "Integer"},
    {PreferenceFile::Kind::Boolean, "Boolean"},
    {PreferenceFile::Kind::Text, "Text"},
    {PreferenceFile::Kind::PathList, "Path List"},
};

const char* groupOf(PreferenceFile::Kind kind) {
    for (const KindGroup& entry : kGroups) {
        if (entry.kind == kind)
            return entry.group;
    }
    return kGroups[0].group;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

// Holds an exclusive advisory lock on a folder while it lives. The folder is
// locked rather than the file because every change replaces the file.
class FolderLock {
public:
    // Every lock opens the folder anew, so flock also excludes two locks within one process.
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and with it the
    // lock.
    explicit FolderLock(const std::string& folder)
        : _fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (_fd < 0)
            return;
        int result;
        do {
            result = flock(_fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            // close may overwrite errno, which store reads after Held returns false to tell a
            // transient failure from a lasting one.
            const int error = errno;
            close(_fd);
            _fd = -1;
            errno = error;
        }
    }
    ~FolderLock() {
        if (_fd >= 0)
            close(_fd);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return _fd >= 0; }

private:
    int _fd;
};

// /a/b gives /a and a bare b gives the current folder; /b needs its own case because cutting at
// position 0 would leave an empty path.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Failures that pass once the process or the system has descriptors or
// memory again, as opposed to a folder or file that cannot be written.
bool transientErrno(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EAGAIN ||
           error == EINTR;
}

bool transientFileError(const GError* error) {
    if (error->domain != G_FILE_ERROR)
        return false;
    switch (error->code) {
    case G_FILE_ERROR_MFILE:
    case G_FILE_ERROR_NFILE:
    case G_FILE_ERROR_NOMEM:
    case G_FILE_ERROR_AGAIN:
    case G_FILE_ERROR_INTR:
        return true;
    default:
        return false;
    }
}

// Waits between the attempts of one write while a failure is transient:
// about 0.6 s in all, which a shortage caused by a burst of connections
// often outlasts, hence the changes kept for later as well.
constexpr unsigned kRetryWaitsMs[] = {10, 20, 40, 80, 160, 320};

enum class LoadResult { Loaded, Missing, Unreadable };

// Reads `path` into a new key file; a damaged file gives an empty one. An
// unreadable file is traced unless the failure is transient (`transient`).
LoadResult loadKeyFile(const std::string& path, KeyFilePtr& file, bool* transient = nullptr) {
    file.reset(g_key_file_new());
    GError* raw = nullptr;
    if (g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw))
        return LoadResult::Loaded;
    ErrorPtr error(raw);
    // The failed load may have left groups it parsed before the error, so an empty file takes a
    // new object.
    file.reset(g_key_file_new());
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
        return LoadResult::Missing;
    if (error->domain == G_KEY_FILE_ERROR) {
        VEK_ERROR("Preference file <%s> cannot be parsed (%s); its values are ignored",
                  path.c_str(), error->message);
        // Counted as loaded so that store carries on: the next change then replaces the damaged
        // file with one that holds just the changes being written.
        return LoadResult::Loaded;
    }
    if (transient)
        *transient = transientFileError(error.get());
    if (!transient || !*transient)
        VEK_ERROR("Failed to read the preference file <%s>: %s", path.c_str(), error->message);
    return LoadResult::Unreadable;
}

void putValue(GKeyFile* file, const std::string& key, const PreferenceFile::Value& value) {
    // A key changing kind, say from Integer to Text, would otherwise stay in its old group and
    // still answer GetInteger. Errors are dropped because a group without the key is normal here.
    for (const KindGroup& entry : kGroups)
        g_key_file_remove_key(file, entry.group, key.c_str(), nullptr);
    const char* group = groupOf(value.kind);
    switch (value.kind) {
    case PreferenceFile::Kind::Integer:
        g_key_file_set_integer(file, group, key.c_str(), value.integer);
        break;
    case PreferenceFile::Kind::Boolean:
        g_key_file_set_boolean(file, group, key.c_str(), value.boolean);
        break;
    case PreferenceFile::Kind::Text:
        g_key_file_set_string(file, group, key.c_str(), value.text.c_str());
        break;
    case PreferenceFile::Kind::PathList: {
        std::vector<const char*> items;
        for (const std::string& item : value.list)
            items.push_back(item.c_str());
        g_key_file_set_string_list(file, group, key.c_str(), items.data(), items.size());
        break;
    }
    }
}

}  // namespace

PreferenceFile::Value PreferenceFile::Value::Integer(int32_t number) {
    Value value;
    value.kind = Kind::Integer;
    value.integer = number;
    return value;
}

PreferenceFile::Value PreferenceFile::Value::Boolean(bool truth) {
    Value value;
    value.kind = Kind::Boolean;
    value.boolean = truth;
    return value;
}

PreferenceFile::Value PreferenceFile::Value::Text(std::string text) {
    Value value;
    value.kind = Kind::Text;
    value.text = std::move(text);
    return value;
}

PreferenceFile::Value PreferenceFile::Value::List(std::vector<std::string> items) {
    Value value;
    value.kind = Kind::PathList;
    value.list = std::move(items);
    return value;
}

// Keeps the GLib type out of the header. It starts as an empty key file rather than null, so the
// getters work before the first Reload.
class PreferenceFile::Values {
public:
    KeyFilePtr file{g_key_file_new()};
};

PreferenceFile::PreferenceFile(std::string path)
    : _path(std::move(path)), _values(std::make_unique<Values>()) {}


bool PreferenceFile::IsStorableKey(const std::string& key) {
    if (key.empty() || key[0] == '#' || key.front() == ' ' || key.back() == ' ')
        return false;
    if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
        return false;
    // Unsigned matters: with a signed char the bytes of a multi-byte UTF-8 character would be
    // negative and fail the test against 0x20.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f || c == '=' || c == '[' || c == ']')
            return false;
    }
    return true;
}

bool PreferenceFile::IsStorableText(const std::string& text) {
    // putValue hands the text over as a C string, so anything after a NUL byte would be cut off.
    return text.find('\0') == std::string::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

PreferenceFile::~PreferenceFile() {
    // The program ends: the last chance for changes kept for later.
    std::string reason;
    if (!_pending.empty() && storeWithRetries(_pending, reason) != Stored::Written)
        VEK_ERROR("Preference file <%s>: %zu changed values could not be written and are lost (%s)",
                  _path.c_str(), _pending.size(), reason.c_str());
}

bool PreferenceFile::Reload() {
    if (_path.empty()) {
        _values->file.reset(g_key_file_new());
        return true;
    }
    std::string reason;
    // One attempt without waiting, its outcome ignored: on failure the changes stay in _pending
    // and are laid over the fresh values below. Storing before the load lets the file read already
    // hold them on success.
    if (!_pending.empty())
        store(_pending, reason);
    KeyFilePtr fresh;
    bool transient = false;
    if (loadKeyFile(_path, fresh, &transient) == LoadResult::Unreadable)
        return false;
    // Changes still waiting to be written stay the values this process reads.
    for (const auto& change : _pending)
        putValue(fresh.get(), change.first, change.second);
    _values->file = std::move(fresh);
    return true;
}

PreferenceFile::Stored PreferenceFile::later(std::string& reason, const char* why) {
    reason = why;
    return Stored::Later;
}

// Empties _pending on success, so callers must include every pending change: Reload and the
// destructor pass _pending itself, Write a copy with one key set. Until the file has been
// replaced, neither _values nor _pending is touched, so a failed attempt can be repeated.
PreferenceFile::Stored PreferenceFile::store(const Changes& changes, std::string& reason) {
    const std::string folder = folderOf(_path);
    if (const int error = UserFolders::CreatePrivateFolder(folder); error != 0) {
        if (transientErrno(error))
            return later(reason, strerror(error));
        VEK_ERROR("Failed to create the preference folder <%s>: %s", folder.c_str(), strerror(error));
        return Stored::Failed;
    }
    // Held until the function returns. If two processes both read the file and then each wrote
    // back its own change, the later write would drop the earlier one.
    FolderLock lock(folder);
    if (!lock.Held()) {
        const int error = errno;
        if (transientErrno(error))
            return later(reason, strerror(error));
        VEK_ERROR("Failed to lock the preference folder <%s>: %s", folder.c_str(), strerror(error));
        return Stored::Failed;
    }
    KeyFilePtr current;
    bool transient = false;
    // An unreadable file ends the attempt, since writing without its contents would wipe the other
    // keys.
    if (loadKeyFile(_path, current, &transient) == LoadResult::Unreadable)
        return transient ? later(reason, "the file cannot be read") : Stored::Failed;
    for (const auto& change : changes)
        putValue(current.get(), change.first, change.second);

    gsize length = 0;
    gchar* data = g_key_file_to_data(current.get(), &length, nullptr);
    GError* raw = nullptr;
    const bool written = g_file_set_contents_full(_path.c_str(), data, static_cast<gssize>(length),
                                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw);
    g_free(data);
    if (!written) {
        ErrorPtr error(raw);
        if (transientFileError(error.get()))
            return later(reason, error->message);
        VEK_ERROR("Failed to write the preference file <%s>: %s", _path.c_str(), error->message);
        return Stored::Failed;
    }
    // The copy just written also carries what other processes had changed, so memory matches the
    // file without another read.
    _values->file = std::move(current);
    // `changes` may be _pending itself, so it must not be used after this.
    _pending.clear();
    return Stored::Written;
}

// Makes up to seven attempts, one at once and one after each wait, blocking the caller for 10 + 20
// + 40 + 80 + 160 + 320 = 630 ms of waiting at worst. Each attempt reads the file again and so
// picks up what others wrote in between.
PreferenceFile::Stored PreferenceFile::storeWithRetries(const Changes& changes, std::string& reason) {
    Stored stored = store(changes, reason);
    for (unsigned waitMs : kRetryWaitsMs) {
        if (stored != Stored::Later)
            break;
        poll(nullptr, 0, static_cast<int>(waitMs));
        stored = store(changes, reason);
    }
    return stored;
}

bool PreferenceFile::Write(const std::string& key, const Value& value) {
    if (_path.empty()) {
        VEK_ERROR("No preference file: the user's configuration folder is unknown");
        return false;
    }
    // Working on a copy leaves _pending as it was on a lasting failure. With a=1 pending, writing
    // b=2 tries both: success clears the map, a lasting failure keeps a alone, a transient one
    // keeps both. A key already pending takes the new value.
    Changes changes = _pending;
    changes[key] = value;
    std::string reason;
    switch (storeWithRetries(changes, reason)) {
    case Stored::Written:
        return true;
    case Stored::Failed:
        return false;
    case Stored::Later:
        break;
    }
    VEK_WARNING("Preference file <%s> cannot be written for now (%s): <%s> is kept to be written later",
                _path.c_str(), reason.c_str(), key.c_str());
    _pending = std::move(changes);
    putValue(_values->file.get(), key, value);
    return true;
}

bool PreferenceFile::GetInteger(const std::string& key, int32_t& value) const {
    GError* raw = nullptr;
    const gint number = g_key_file_get_integer(_values->file.get(), groupOf(Kind::Integer),
                                               key.c_str(), &raw);
    if (raw) {
        g_error_free(raw);
        return false;
    }
    value = number;
    return true;
}

bool PreferenceFile::GetBoolean(const std::string& key, bool& value) const {
    GError* raw = nullptr;
    const gboolean truth = g_key_file_get_boolean(_values->file.get(), groupOf(Kind::Boolean),
                                                  key.c_str(), &raw);
    if (!raw) {
        value = truth != FALSE;
        return true;
    }
    g_error_free(raw);
    int32_t number = 0;
    // A key is in one group at a time, so a number is looked for only after the boolean read
    // fails: an Integer of 2 gives true, 0 gives false. If both reads fail the output is
    // untouched.
    if (!GetInteger(key, number))
        return false;
    value = number != 0;
    return true;
}

bool PreferenceFile::GetText(const std::string& key, std::string& value) const {
    gchar* text = g_key_file_get_string(_values->file.get(), groupOf(Kind::Text), key.c_str(),
                                        nullptr);
    if (!text)
        return false;
    value = text;
    g_free(text);
    return true;
}

PreferenceFile::ListRead PreferenceFile::GetList(const std::string& key,
                                                std::vector<std::string>& value) const {
    GKeyFile* file = _values->file.get();
    const char* group = groupOf(Kind::PathList);
    value.clear();
    // Asked first because the list read reports an error for a missing key too, and Damaged must
    // mean that the key is there.
    if (!g_key_file_has_key(file, group, key.c_str(), nullptr))
        return ListRead::Absent;
    gsize length = 0;
    GError* raw = nullptr;
    gchar** items = g_key_file_get_string_list(file, group, key.c_str(), &length, &raw);
    if (raw) {
        g_error_free(raw);
        g_strfreev(items);
        return ListRead::Damaged;
    }
    if (items)
        value.assign(items, items + length);
    g_strfreev(items);
    return ListRead::Read;
}
