#pragma once
// The buddy list's document, as the local web API answers it: root
// "BuddyList", one "buddies" element per buddy with its "name" and its
// "groups".

#include "BuddyList.h"

#include <cstddef>
#include <string>

// Replaces `out` with the list's document followed by two line feeds; always
// true.
bool SerializeBuddyList(const BuddyList& list, std::string& out);

// Reads such a document into `list`; false when the bytes are not one.
bool ReadBuddyList(const char* bytes, size_t length, BuddyList& list);
