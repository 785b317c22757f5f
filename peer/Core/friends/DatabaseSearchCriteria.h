#pragma once
// The vocabulary of the catalogue cache's file queries: how one column is
// compared, the criteria of a query and the file lists it hands out.

#include "XFile.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum DatabaseSearchType : int {
    SEARCH_EQUAL = 0,         // the column equals the text
    SEARCH_CONTAINS = 1,      // the column contains the text
    SEARCH_LESS_THAN = 2,     // the column is below the operand (unquoted only when a plain number)
    SEARCH_GREATER_THAN = 3,  // the column is above the operand (unquoted only when a plain number)
    SEARCH_NOT_EMPTY = 4,     // the column holds a non-empty text
    SEARCH_EMPTY = 5,         // the column is null or empty
};

// Column name (a code constant, a plain identifier) to comparison and text, applied in the
// column names' byte order.
using DatabaseSearchCriteria = std::map<std::string, std::pair<DatabaseSearchType, std::string>>;

// Files a query hands out; the caller owns them.
using XFileList = std::vector<std::unique_ptr<XFile>>;
