#include "PreferenceFile.h"

#include "UserFolders.h"
#include "VekTrace.h"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    explicit FolderLock(const std::string& folder)
        : _fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (_fd < 0)
            return;
        int result;
        do {
            result = flock(_fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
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

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

enum class LoadResult { Loaded, Missing, Unreadable };

// Reads `path` into a new key file; a damaged file gives an empty one.
LoadResult loadKeyFile(const std::string& path, KeyFilePtr& file) {
    file.reset(g_key_file_new());
    GError* raw = nullptr;
    if (g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &raw))
        return LoadResult::Loaded;
    ErrorPtr error(raw);
    file.reset(g_key_file_new());
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
        return LoadResult::Missing;
    if (error->domain == G_KEY_FILE_ERROR) {
        VEK_ERROR("Preference file <%s> cannot be parsed (%s); its values are ignored",
                  path.c_str(), error->message);
        return LoadResult::Loaded;
    }
    VEK_ERROR("Failed to read the preference file <%s>: %s", path.c_str(), error->message);
    return LoadResult::Unreadable;
}

void putValue(GKeyFile* file, const std::string& key, const PreferenceFile::Value& value) {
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

class PreferenceFile::Values {
public:
    KeyFilePtr file{g_key_file_new()};
};

PreferenceFile::PreferenceFile(std::string path)
    : _path(std::move(path)), _values(std::make_unique<Values>()) {}

PreferenceFile::~PreferenceFile() = default;

bool PreferenceFile::IsStorableKey(const std::string& key) {
    if (key.empty() || key[0] == '#' || key.front() == ' ' || key.back() == ' ')
        return false;
    if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr))
        return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f || c == '=' || c == '[' || c == ']')
            return false;
    }
    return true;
}

bool PreferenceFile::IsStorableText(const std::string& text) {
    return text.find('\0') == std::string::npos &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool PreferenceFile::Reload() {
    if (_path.empty()) {
        _values->file.reset(g_key_file_new());
        return true;
    }
    KeyFilePtr fresh;
    if (loadKeyFile(_path, fresh) == LoadResult::Unreadable)
        return false;
    _values->file = std::move(fresh);
    return true;
}

bool PreferenceFile::Write(const std::string& key, const Value& value) {
    if (_path.empty()) {
        VEK_ERROR("No preference file: the user's configuration folder is unknown");
        return false;
    }
    const std::string folder = folderOf(_path);
    if (const int error = UserFolders::CreatePrivateFolder(folder); error != 0) {
        VEK_ERROR("Failed to create the preference folder <%s>: %s", folder.c_str(),
                  strerror(error));
        return false;
    }
    FolderLock lock(folder);
    if (!lock.Held()) {
        VEK_ERROR("Failed to lock the preference folder <%s>: %s", folder.c_str(), strerror(errno));
        return false;
    }
    KeyFilePtr current;
    if (loadKeyFile(_path, current) == LoadResult::Unreadable)
        return false;
    putValue(current.get(), key, value);

    gsize length = 0;
    gchar* data = g_key_file_to_data(current.get(), &length, nullptr);
    GError* raw = nullptr;
    const bool written = g_file_set_contents_full(_path.c_str(), data, static_cast<gssize>(length),
                                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw);
    g_free(data);
    if (!written) {
        ErrorPtr error(raw);
        VEK_ERROR("Failed to write the preference file <%s>: %s", _path.c_str(), error->message);
        return false;
    }
    _values->file = std::move(current);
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
