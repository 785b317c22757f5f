#pragma once
// Which media kinds a friend may receive from the local library. One rule
// decides catalogue and file requests alike, so that a file that is not in
// the asker's catalogue cannot be fetched by its id either.

#include <cstdint>
#include <string>

class BuddyList;

// The media-type bits (1 music, 2 photo, 4 video) of `requested` that the
// asker may see. The user's own screen name (another computer of the same
// account) gets every requested bit; a buddy gets the bits of its "Music"
// and "Photo" groups; anyone else, an empty name, and a buddy with no group
// or an empty first group name get nothing.
uint32_t AllowedMediaTypes(const std::string& asker, uint32_t requested, bool askerIsOwnAccount,
                           const BuddyList& buddies);
