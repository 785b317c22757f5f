#pragma once
// The ids of 32 bits a player names in a request path or object id. A number
// past 32 bits is refused, never cut down: cut, 4294967641 would name
// song 345, and past the variant bit the thumbnail of another photo.

#include <cstdint>
#include <string>

// Every character of `text` a decimal digit, their number an id of 32 bits;
// false for anything else (empty, a sign, a space, a larger number).
bool ParseRequestId(const std::string& text, uint32_t& id);

// The id named by the leading decimal digits of a path piece ("345.mp3"
// names 345); false without a leading digit or when the digits name a
// number past 32 bits.
bool ParseLeadingRequestId(const std::string& piece, uint32_t& id);
