#pragma once
// The schema of "ClientDatabase.db" and the small statement helpers the
// friends' catalogue cache shares between its source files.

#include "SqliteUtils.h"

#include <cstdint>

namespace clientdb {

// The creation statements of a new file, in the order they run: tables,
// the media-row trigger, the list tables, then the indexes.
struct SchemaStatement {
    const char* name;
    const char* sql;
};
extern const SchemaStatement kSchema[16];

// Runs a statement made with sqlite3_mprintf's format ("%q" for texts).
bool ExecuteFormatted(DatabaseHandle& handle, int line, const char* format, ...);

// The integer in column 0 of the first row (0 without a row or for null);
// false when the statement failed.
bool QueryInteger(DatabaseHandle& handle, int64_t& value, int line, const char* format, ...);

// Seconds since 1970 on the wall reading of the clock in use.
int32_t Now();

}  // namespace clientdb
