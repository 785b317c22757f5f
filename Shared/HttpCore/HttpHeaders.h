#pragma once
// The header fields of a request or an answer, in the order they were given;
// names compare without regard to case.

#include <string>
#include <utility>
#include <vector>

class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    // The first value of the field, or null.
    const std::string* Get(const std::string& name) const;
    std::string GetOr(const std::string& name, const std::string& fallback = std::string()) const;
    bool Has(const std::string& name) const { return Get(name) != nullptr; }
    // Replaces every earlier value of the field.
    void Set(const std::string& name, const std::string& value);
    // Adds a value after the existing ones.
    void Add(const std::string& name, const std::string& value);
    void Remove(const std::string& name);
    const std::vector<Field>& Fields() const { return _fields; }

    static bool NameEquals(const std::string& a, const std::string& b);
    // Whether the text can go into a header line (no line break, no zero byte).
    static bool IsSafeText(const std::string& text);

private:
    std::vector<Field> _fields;
};
