#pragma once
// The media rows of the friends' catalogue (XFILESMUSIC, XFILESPHOTO,
// XFILESVIDEO): each table's columns are declared once, with the part's
// field each one holds, and both the insert of a delta's file and the read
// of a query's row are derived from that declaration.

#include "SqliteUtils.h"
#include "XFile.h"

#include <cstdint>
#include <vector>

namespace clientdb {

// Inserts the media row of the file's one part under the XFILES row id; a
// file without a part, or with several, has none (true). False after the
// failing step's trace.
bool InsertMediaRow(DatabaseHandle& handle, int64_t rowId, const XFile& file);

// The columns of XFILESMUSIC that ReadMediaPart reads, in its order.
std::vector<const char*> MusicColumnNames();

// Attaches the part whose table the handle's current row carries (music,
// else photo, else video), or none.
void ReadMediaPart(DatabaseHandle& handle, XFile& file);

}  // namespace clientdb
