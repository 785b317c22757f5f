/*
 * Checks a password against an account file by deriving the SCRAM-SHA-1 stored key again and
 * comparing it with the one in the file. Check leads the way: it builds the file name from the
 * lower-cased account name, reads a bounded amount, picks the values out with ReadEntries and
 * hands them to StoredKey. A missing, oversized or malformed file gives the same false as a wrong
 * password.
 */
#include "XmppAccountStore.h"

#include "Accounts.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <regex>
#include <sstream>

namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;
// Above this an account file is not one the XMPP server wrote: refused
// rather than spending minutes on one check.
constexpr long kMaxIterations = 10000000;

// The table's plain entries: ["key"] = "text"; or ["key"] = number;
// A text with an escape is left out (the values read here never have one).
std::map<std::string, std::string> ReadEntries(const std::string& text) {
    // Group 1 is the key, group 2 a quoted text and group 3 a bare number: ["iteration_count"] =
    // 4096; yields "4096" through group 3. When a key occurs twice, the later entry wins.
    static const std::regex entry(R"re(\[\s*"([a-z_]+)"\s*\]\s*=\s*(?:"([^"\\]*)"|([0-9]+))\s*[;,])re");
    std::map<std::string, std::string> entries;
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it)
        entries[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    return entries;
}

// SCRAM-SHA-1's stored key: SHA-1(HMAC-SHA-1(PBKDF2(password), "Client Key")).
std::string StoredKey(const std::string& password, const std::string& salt, int iterations) {
    // The salt enters as the very characters of the file, without decoding. A failure in any step
    // returns an empty string, which Check treats as no match.
    unsigned char salted[SHA_DIGEST_LENGTH];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha1(), sizeof salted,
                          salted) != 1)
        return std::string();
    static const char kClientKey[] = "Client Key";
    unsigned char clientKey[SHA_DIGEST_LENGTH];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), salted, sizeof salted, reinterpret_cast<const unsigned char*>(kClientKey),
              sizeof kClientKey - 1, clientKey, &length) ||
        length != sizeof clientKey)
        return std::string();
    unsigned char stored[SHA_DIGEST_LENGTH];
    SHA1(clientKey, sizeof clientKey, stored);
    return ToHexText(std::string(reinterpret_cast<char*>(stored), sizeof stored));
}

}  // namespace

std::string XmppAccountStore::FileName(const std::string& name) {
    std::string file;
    // Room for "%", two hex digits and the terminating null.
    char escaped[4];
    for (unsigned char c : name) {
        // The 0x80 test keeps a locale from passing high bytes as letters. A dot is 0x2e and
        // becomes "%2e".
        if (std::isalnum(c) && c < 0x80) {
            file += static_cast<char>(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "%%%02x", c);
            file += escaped;
        }
    }
    return file + ".dat";
}

bool XmppAccountStore::Check(const std::string& name, const std::string& password) const {
    if (_folder.empty() || !Accounts::IsValidName(name))
        return false;
    std::string lower;
    for (unsigned char c : name)
        lower += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    // Every byte that could name another folder is escaped: the name cannot
    // leave the account folder.
    std::ifstream in(_folder + "/" + FileName(lower), std::ios::binary);
    if (!in)
        return false;
    // Asks for one byte more than the limit, so a count of 65537 reveals a file that is too large
    // while 65536 still passes.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.gcount() <= 0 || static_cast<size_t>(in.gcount()) > kMaxFileBytes)
        return false;
    text.resize(static_cast<size_t>(in.gcount()));

    const std::map<std::string, std::string> entries = ReadEntries(text);
    const auto storedKey = entries.find("stored_key");
    const auto salt = entries.find("salt");
    const auto iterations = entries.find("iteration_count");
    // At most nine digits keep std::stol from overflowing; the range check below then keeps the
    // count within an int.
    if (storedKey == entries.end() || salt == entries.end() || iterations == entries.end() ||
        iterations->second.empty() || iterations->second.size() > 9 ||
        iterations->second.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long count = std::stol(iterations->second);
    if (count < 1 || count > kMaxIterations)
        return false;
    const std::string derived = StoredKey(password, salt->second, static_cast<int>(count));
    // CRYPTO_memcmp takes the same time wherever the first difference lies, but needs equal
    // lengths, so these are compared first.
    return !derived.empty() && derived.size() == storedKey->second.size() &&
           CRYPTO_memcmp(derived.data(), storedKey->second.data(), derived.size()) == 0;
}
