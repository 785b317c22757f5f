#pragma once
// The accounts of the stand-in: one line per screen name with a salted
// PBKDF2-HMAC-SHA-256 hash of its password. No password is ever kept.
//
// File lines: "NAME pbkdf2-sha256 ITERATIONS SALT-HEX HASH-HEX".

#include <map>
#include <string>

// Lower-case hexadecimal text of the bytes.
std::string ToHexText(const std::string& bytes);

class Accounts {
public:
    static constexpr int kIterations = 100000;

    // Reads the file; false with `error` when it cannot be read or a line
    // is not of the form above. A missing file is an empty set.
    bool Load(const std::string& path, std::string& error);
    // True when `name` has an account and `password` is its password.
    bool Check(const std::string& name, const std::string& password) const;
    bool Has(const std::string& name) const { return _hashes.count(name) != 0; }

    // Adds or replaces the account and rewrites the file (mode 0600, renamed
    // into place). Names are 1-64 printable characters without spaces.
    bool Set(const std::string& path, const std::string& name, const std::string& password,
             std::string& error);
    static bool IsValidName(const std::string& name);

private:
    struct Hash {
        int iterations = 0;
        std::string salt;
        std::string hash;
    };
    std::map<std::string, Hash> _hashes;
};
