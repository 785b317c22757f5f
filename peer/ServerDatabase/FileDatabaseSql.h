#pragma once
// The SQL the media database shares between its source files, and small
// helpers that tell an empty answer from a failed statement.

#include "ConfigXml.h"
#include "SqliteUtils.h"

#include <cstdint>

namespace filedb {

// The media type of an XFILES row (1 music, 2 photo, 4 video, 0 anything
// else, folders included), always derived by this one rule. Its four "%d"
// take 1, 2, 4 and 0 (kMediaTypeArguments).
#define FILEDB_MEDIA_TYPE_RULE                                                                 \
    "(case when MusicName is not null then %d else (case when PhotoTitle is not null then %d " \
    "else (case when VideoTitle is not null then %d else %d end)  end)  end)"
#define FILEDB_MEDIA_TYPE_ARGUMENTS 1, 2, 4, 0

// The tables and indexes of a new file, in the order they are created.
struct TableDefinition {
    const char* name;
    const char* sql;
};
extern const TableDefinition kTables[10];

// What one revision changed, as its REVISIONS row counts it.
struct RevisionCounts {
    unsigned additions = 0;
    unsigned deletions = 0;
    unsigned listAdditions = 0;
    unsigned listDeletions = 0;
    unsigned itemAdditions = 0;
    unsigned itemDeletions = 0;
};

// Writes the row of a closed revision, dated now.
bool InsertRevision(DatabaseHandle& handle, unsigned revision, const RevisionCounts& counts, int line,
                    const char* file);
// The same for file changes only (list counts 0).
bool InsertRevision(DatabaseHandle& handle, unsigned revision, unsigned additions, unsigned deletions,
                    int line, const char* file);

// The integer in column 0 of the first row (0 without a row); false when the
// statement failed.
bool QueryInteger(DatabaseHandle& handle, const char* sql, int64_t& value, int line, const char* file);

// The server section of the configuration (MaxScanDelta, the database
// intervals); the built-in values when no configuration is set up.
const ServerConfigClass& ServerSettings();

// Seconds since 1970 as the files store them: the wall reading of the clock
// in use (VekClock.h).
int32_t Now();

}  // namespace filedb
