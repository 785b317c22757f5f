#pragma once
// Canonical keys for artist, album and title names, so that "The Beatles",
// "Beatles, The" and "beatles" sort and group together. The keys are plain
// ASCII: tokens separated by single spaces.
//
// Every database connection gets the comparison as the collation "HALVANE"
// and the key builder as the SQL function "CANONIZE(text)".

#include <sqlite3.h>

#include <cstddef>
#include <string>

// Builds the key of `length` bytes of UTF-8 text (reading stops early at a
// zero byte). False, with `key` untouched, for a null text or for text with a
// character above U+00FF or a malformed sequence. A negative length reads
// nothing.
bool HalvaneDbNameParser(const char* text, int length, std::string& key);

// Orders two names like a byte comparison of their keys: missing texts first,
// then empty texts, then names with a key, then names without one (byte-wise
// among themselves). Negative, zero or positive.
int HalvaneDbCompare(const char* textA, int lengthA, const char* textB, int lengthB);

// The leading digits of `digits` (at most `length` bytes) as ten zero-padded
// digits and a space, the value clamped to 2147483647, so numbers sort by value.
std::string sortableNumber(const char* digits, size_t length);

// The SQLite collation callback of "HALVANE".
int Sqlite3HalvaneCompare(void* unused, int lengthA, const void* textA, int lengthB,
                          const void* textB);

// The SQLite function CANONIZE(x): the key of x, or x unchanged when it has
// none; NULL or no argument raises an SQL error.
void Sqlite3HalvaneCanonize(sqlite3_context* context, int argc, sqlite3_value** argv);

// Registers the collation "HALVANE" and the one-argument function
// "CANONIZE" (both UTF-8) on a connection. SQLITE_OK, or the code of the first
// registration that failed (sqlite3_errmsg then tells why).
int registerHalvaneSqlFunctions(sqlite3* connection);
