#pragma once
// Text forms a mail message needs on the wire: encoded header words for
// non-ASCII subjects, encoded attachment-name parameters, the checks that keep
// header and envelope fields to one line, and the transparency rule that keeps
// a line holding only "." from ending the message data early.

#include <string>

namespace smtp_mime {

// True when the text holds a CR, LF or any other control character (below
// 0x20, or DEL): such a text cannot go into a header or command line.
bool hasControlCharacter(const std::string& text);

// An envelope address: no control character, no angle bracket (which would
// close the address and let the rest pass as command parameters).
bool isSafeAddress(const std::string& address);

// The subject as header text: unchanged when ASCII, otherwise UTF-8 encoded
// words ("=?utf-8?B?...?=", at most 75 characters each, never splitting a
// character) joined by folding line breaks.
std::string encodeHeaderText(const std::string& text);

// A MIME parameter for a file name: `attribute="name"` for plain ASCII names,
// otherwise the encoded form `attribute*=utf-8''%XX...`.
std::string fileNameParameter(const std::string& attribute, const std::string& name);

// True when the text can travel as it is under "7bit": ASCII without NUL,
// and no line longer than 998 characters.
bool fitsSevenBit(const std::string& text);

// Every lone CR or LF becomes CR LF, the only line end mail allows.
std::string normalizeLineEnds(const std::string& text);

// Doubles the "." that starts a line, across any number of pieces of one
// message's data (the receiver removes it again).
class DotStuffer {
public:
    void Reset() { _atLineStart = true; }
    std::string Apply(const std::string& piece);

private:
    bool _atLineStart = true;
};

}  // namespace smtp_mime
