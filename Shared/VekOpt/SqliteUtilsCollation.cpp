// The name collation and the CANONIZE function as SQLite callbacks.

#include "SqliteUtilsCollation.h"

namespace {

// Connects the name comparison and the key builder to SQLite. registerHalvaneSqlFunctions installs
// both callbacks on one connection, and SQLite then calls them while it runs SQL there. They keep
// no state between calls, and the registration counts for that connection alone, so each new one
// needs it.
const char kCanonizeArgumentError[] = "SQL function HalvaneCanonicalize() called with invalid arguments.\n";

}  // namespace

int Sqlite3HalvaneCompare(void* /*unused*/, int lengthA, const void* textA, int lengthB,
                          const void* textB) {
    return HalvaneDbCompare(static_cast<const char*>(textA), lengthA,
                            static_cast<const char*>(textB), lengthB);
}

void Sqlite3HalvaneCanonize(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_error(context, kCanonizeArgumentError, -1);
        return;
    }
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // Read after the text, because the conversion to UTF-8 can change the size.
    const int length = sqlite3_value_bytes(argv[0]);
    if (text == nullptr) {  // the conversion to text ran out of memory
        sqlite3_result_error_nomem(context);
        return;
    }
    std::string key;
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once; key is gone when the function returns.
    if (HalvaneDbNameParser(text, length, key))
        sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_text(context, text, length, SQLITE_TRANSIENT);
}

int registerHalvaneSqlFunctions(sqlite3* connection) {
    const int rc = sqlite3_create_collation(connection, "HALVANE", SQLITE_UTF8, nullptr,
                                            Sqlite3HalvaneCompare);
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_create_function(connection, "CANONIZE", 1, SQLITE_UTF8, nullptr,
                                   Sqlite3HalvaneCanonize, nullptr, nullptr);
}
