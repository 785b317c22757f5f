/*
 * Keeps password accounts in memory, keyed by name, and mirrors them in a text file. Loading
 * parses each line into the map, checking derives a hash again from the given password with the
 * stored salt and iteration count, and setting derives a new one and rewrites the whole file from
 * the map. Loading and setting change the map without a lock, so neither may overlap with a check
 * on another thread.
 */
#include "Accounts.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sstream>
#include <unistd.h>

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
const char* const kScheme = "pbkdf2-sha256";

// Reads two digits at a time, so "0aff" gives the bytes 0x0a and 0xff; text of odd length is
// refused because its last digit has no partner.
bool FromHex(const std::string& text, std::string& bytes) {
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1)
            return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

// Returns kHashBytes raw bytes, or an empty string when OpenSSL reports failure, which both
// callers test for.
std::string Derive(const std::string& password, const std::string& salt, int iterations) {
    unsigned char out[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out,
                          out) != 1)
        return std::string();
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

std::string ToHexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, so the shift yields 0 to 15 and stays inside the digits: 0xaf gives 10 and 15,
    // written "af".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

bool Accounts::IsValidName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    // Unsigned, because the bytes of UTF-8 letters would be negative in a signed char and fail the
    // first test. A space has to fail, since it separates the fields of a file line.
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

bool Accounts::Load(const std::string& path, std::string& error) {
    _hashes.clear();
    std::ifstream in(path);
    if (!in)
        return true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty())
            continue;
        std::istringstream fields(line);
        std::string name, scheme, saltHex, hashHex;
        Hash hash;
        if (!(fields >> name >> scheme >> hash.iterations >> saltHex >> hashHex) ||
            scheme != kScheme || hash.iterations < 1 || !IsValidName(name) ||
            !FromHex(saltHex, hash.salt) || !FromHex(hashHex, hash.hash) ||
            hash.hash.size() != kHashBytes) {
            error = "account file " + path + ": line " + std::to_string(number) + " is not valid";
            // One bad line discards the lines already read, so a failed load leaves no accounts
            // rather than some of them.
            _hashes.clear();
            return false;
        }
        _hashes[name] = hash;
    }
    return true;
}

bool Accounts::Check(const std::string& name, const std::string& password) const {
    auto found = _hashes.find(name);
    if (found == _hashes.end())
        return false;
    const std::string derived = Derive(password, found->second.salt, found->second.iterations);
    // The length is tested first because a failed derivation is empty and must not be read as
    // kHashBytes bytes. CRYPTO_memcmp takes the same time wherever the bytes differ.
    return derived.size() == kHashBytes &&
           CRYPTO_memcmp(derived.data(), found->second.hash.data(), kHashBytes) == 0;
}

bool Accounts::Set(const std::string& path, const std::string& name, const std::string& password,
                   std::string& error) {
    if (!IsValidName(name)) {
        error = "an account name is 1 to 64 printable characters without spaces";
        return false;
    }
    if (password.empty()) {
        error = "the password is empty";
        return false;
    }
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof salt) != 1) {
        error = "no random bytes for the salt";
        return false;
    }
    Hash hash;
    hash.iterations = kIterations;
    hash.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
    hash.hash = Derive(password, hash.salt, hash.iterations);
    if (hash.hash.empty()) {
        error = "the password could not be hashed";
        return false;
    }
    _hashes[name] = hash;

    std::ostringstream text;
    for (const auto& entry : _hashes)
        text << entry.first << ' ' << kScheme << ' ' << entry.second.iterations << ' '
             << ToHexText(entry.second.salt) << ' ' << ToHexText(entry.second.hash) << '\n';
    // The old file stays whole under its own name until the rename replaces it in one step.
    const std::string temporary = path + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary;
        return false;
    }
    const std::string bytes = text.str();
    bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Flushed before the rename, so that the real name does not come to refer to contents still
    // missing from the disk.
    written = (::fsync(fd) == 0) && written;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}
