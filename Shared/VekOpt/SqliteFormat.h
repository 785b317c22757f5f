#pragma once
// One SQL text made with sqlite3_mprintf and freed with the object. "%q"
// doubles the single quotes of a text placed between quotes, so no outside
// text can end its literal; numbers go in with "%d" and "%u".

#include <sqlite3.h>

#include <cstdarg>

class SqlFormat {
public:
    explicit SqlFormat(const char* format, ...) {
        va_list args;
        va_start(args, format);
        _text = sqlite3_vmprintf(format, args);
        va_end(args);
    }
    ~SqlFormat() { sqlite3_free(_text); }
    SqlFormat(const SqlFormat&) = delete;
    SqlFormat& operator=(const SqlFormat&) = delete;

    // Null only when memory ran out; the layer's calls treat a null text as
    // a statement that cannot be prepared.
    const char* Text() const { return _text; }

private:
    char* _text = nullptr;
};
