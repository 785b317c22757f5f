/*
 * Keeps header fields in a plain list searched from the front, so repeated names and their order
 * survive.
 */
#include "HttpHeaders.h"

#include <algorithm>
#include <strings.h>

bool HttpHeaders::NameEquals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The pointer leads into _fields, so use it before the next Add, Set or Remove.
const std::string* HttpHeaders::Get(const std::string& name) const {
    for (const Field& field : _fields)
        if (NameEquals(field.first, name))
            return &field.second;
    return nullptr;
}

std::string HttpHeaders::GetOr(const std::string& name, const std::string& fallback) const {
    const std::string* value = Get(name);
    return value ? *value : fallback;
}

// The field moves to the end of the list. `value` must not refer to a value stored under this
// name, since Remove runs first.
void HttpHeaders::Set(const std::string& name, const std::string& value) {
    Remove(name);
    Add(name, value);
}

void HttpHeaders::Add(const std::string& name, const std::string& value) { _fields.emplace_back(name, value); }

void HttpHeaders::Remove(const std::string& name) {
    _fields.erase(std::remove_if(_fields.begin(), _fields.end(),
                                 [&name](const Field& field) { return NameEquals(field.first, name); }),
                  _fields.end());
}

bool HttpHeaders::IsSafeText(const std::string& text) {
    // The length 3 is given because the text would otherwise end at its zero byte.
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}
