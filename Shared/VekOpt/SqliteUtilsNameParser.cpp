// Building canonical name keys: decode and fold to a small ASCII alphabet,
// cut the folded text into tokens with a hand-written lexical scanner (longest
// match wins, the earlier rule wins a tie), drop the final space.
//
// This file depends on nothing but the C++ library, so that the fuzz build can
// compile it on its own.

#include "SqliteUtilsCollation.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// ---------------------------------------------------------------- folding

constexpr int kToLower = -1;  // "folded to" value meaning: the letter in lower case

struct FoldRange {
    unsigned first;
    unsigned last;
    int folded;  // a character, or kToLower
};

// Code points U+0000-U+00FF whose folded form differs from themselves. U+0000
// only arises from the two-byte form C0 80; it folds like the other controls.
constexpr FoldRange kFoldRanges[] = {
    {0x00, 0x1F, ' '},  {0x41, 0x5A, kToLower}, {0x5C, 0x5C, '/'},  {0x60, 0x60, '\''},
    {0x7E, 0xBF, ' '},  {0xC0, 0xC6, 'a'},      {0xC7, 0xC7, 'c'},  {0xC8, 0xCB, 'e'},
    {0xCC, 0xCF, 'i'},  {0xD0, 0xD0, 'd'},      {0xD1, 0xD1, 'n'},  {0xD2, 0xD6, 'o'},
    {0xD7, 0xD7, ' '},  {0xD8, 0xD8, 'o'},      {0xD9, 0xDC, 'u'},  {0xDD, 0xDD, 'y'},
    {0xDE, 0xDE, 't'},  {0xDF, 0xDF, 's'},      {0xE0, 0xE6, 'a'},  {0xE7, 0xE7, 'c'},
    {0xE8, 0xEB, 'e'},  {0xEC, 0xEF, 'i'},      {0xF0, 0xF0, 'd'},  {0xF1, 0xF1, 'n'},
    {0xF2, 0xF6, 'o'},  {0xF7, 0xF7, ' '},      {0xF8, 0xF8, 'o'},  {0xF9, 0xFC, 'u'},
    {0xFD, 0xFD, 'y'},  {0xFE, 0xFE, 't'},      {0xFF, 0xFF, 'y'},
};

constexpr std::array<char, 256> buildFoldTable() {
    std::array<char, 256> table{};
    for (unsigned c = 0; c < 256; ++c)
        table[c] = static_cast<char>(c);
    for (const FoldRange& range : kFoldRanges)
        for (unsigned c = range.first; c <= range.last; ++c)
            table[c] = static_cast<char>(range.folded == kToLower ? c + ('a' - 'A') : range.folded);
    return table;
}

constexpr std::array<char, 256> _toLowerLatin1 = buildFoldTable();

// The scanner below relies on the folded alphabet: space, a-z, 0-9 and the
// printable ASCII punctuation other than backslash, grave accent and tilde.
constexpr bool isFoldedAlphabet(char c) {
    return c == ' ' || (c > ' ' && c < '~' && c != '\\' && c != '`' && !(c >= 'A' && c <= 'Z'));
}

constexpr bool foldTableStaysInAlphabet() {
    for (char c : _toLowerLatin1)
        if (!isFoldedAlphabet(c))
            return false;
    return true;
}
static_assert(foldTableStaysInAlphabet(), "folding must land in the scanner's alphabet");

// Decodes and folds; false for a byte sequence outside U+0000-U+00FF.
bool decodeAndFold(const unsigned char* text, size_t length, std::string& folded) {
    folded.reserve(length);
    for (size_t i = 0; i < length && text[i] != 0; ++i) {
        unsigned codePoint = text[i];
        if (codePoint >= 0x80) {
            if (codePoint < 0xC0 || codePoint > 0xC3 || i + 1 >= length)
                return false;
            const unsigned continuation = text[++i];
            if (continuation < 0x80 || continuation > 0xBF)
                return false;
            codePoint = ((codePoint & 0x03u) << 6) | (continuation & 0x3Fu);
        }
        folded.push_back(_toLowerLatin1[codePoint]);
    }
    return true;
}

// ---------------------------------------------------------------- scanner

using Text = std::string_view;

bool isLetter(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isLetter(c) || isDigit(c); }  // AN
bool isSeparator(char c) { return !isAlnum(c); }             // SEP
bool isWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// PUNCT: the punctuation that may join the parts of one word (ac/dc, b52's).
bool isInnerPunct(char c) {
    return c > ' ' && c <= '~' && !isAlnum(c) && !std::strchr("&,.:;", c);
}

bool at(Text text, size_t pos, bool (*test)(char)) { return pos < text.size() && test(text[pos]); }

size_t runLength(Text text, size_t pos, bool (*test)(char)) {
    size_t end = pos;
    while (at(text, end, test))
        ++end;
    return end - pos;
}

constexpr const char* kArticles[] = {"a",  "an",  "das", "dem", "den", "der", "des",
                                     "die", "el", "l",   "la",  "las", "le",  "les",
                                     "li",  "lo", "los", "the", "un",  "une"};
constexpr const char* kConjunctions[] = {"and", "et", "und", "e", "y"};

bool startsWith(Text text, size_t pos, std::string_view word) {
    return text.substr(pos, word.size()) == word;
}

// Length of the longest listed word at pos, 0 when none; with `needSeparator`
// only words followed by one separator count, and that separator is part of
// the length.
template <size_t N>
size_t longestListed(Text text, size_t pos, const char* const (&words)[N], bool needSeparator) {
    size_t best = 0;
    for (const char* word : words) {
        const size_t length = std::strlen(word);
        if (!startsWith(text, pos, word))
            continue;
        if (needSeparator && !at(text, pos + length, isSeparator))
            continue;
        best = std::max(best, length + (needSeparator ? 1 : 0));
    }
    return best;
}

// ABBR: a letter, then one or more groups of "." and a letter, then an optional ".".
size_t matchAbbreviation(Text text, size_t pos) {
    if (!at(text, pos, isLetter))
        return 0;
    size_t end = pos + 1;
    while (end + 1 < text.size() && text[end] == '.' && isLetter(text[end + 1]))
        end += 2;
    if (end == pos + 1)
        return 0;
    if (end < text.size() && text[end] == '.')
        ++end;
    return end - pos;
}

// WORD: runs of letters and digits joined by inner punctuation.
size_t matchWord(Text text, size_t pos) {
    size_t end = pos + runLength(text, pos, isAlnum);
    if (end == pos)
        return 0;
    for (;;) {
        const size_t punct = runLength(text, end, isInnerPunct);
        const size_t alnum = punct ? runLength(text, end + punct, isAlnum) : 0;
        if (!alnum)
            return end - pos;
        end += punct + alnum;
    }
}

// Any number of separators, then an abbreviation (at the start only).
size_t matchLeadingAbbreviation(Text text, size_t pos) {
    const size_t separators = runLength(text, pos, isSeparator);
    const size_t abbreviation = matchAbbreviation(text, pos + separators);
    return abbreviation ? separators + abbreviation : 0;
}

// Any number of separators, an article, one separator (at the start only).
size_t matchLeadingArticle(Text text, size_t pos) {
    const size_t separators = runLength(text, pos, isSeparator);
    const size_t article = longestListed(text, pos + separators, kArticles, true);
    return article ? separators + article : 0;
}

size_t matchHashNumber(Text text, size_t pos) {
    if (!startsWith(text, pos, "#"))
        return 0;
    const size_t digits = runLength(text, pos + 1, isDigit);
    return digits ? 1 + digits : 0;
}

size_t matchHashSpaceNumber(Text text, size_t pos) {
    if (!startsWith(text, pos, "#") || !at(text, pos + 1, isWhitespace))
        return 0;
    const size_t digits = runLength(text, pos + 2, isDigit);
    return digits ? 2 + digits : 0;
}

size_t matchNumber(Text text, size_t pos) { return runLength(text, pos, isDigit); }

// "&" alone, or a conjunction between two single separators.
size_t matchConjunction(Text text, size_t pos) {
    const size_t ampersand = startsWith(text, pos, "&") ? 1 : 0;
    if (!at(text, pos, isSeparator))
        return ampersand;
    const size_t conjunction = longestListed(text, pos + 1, kConjunctions, true);
    return std::max(ampersand, conjunction ? 1 + conjunction : 0);
}

// A word, ",", at most one space, an article: "beatles, the".
size_t matchWordCommaArticle(Text text, size_t pos) {
    const size_t word = matchWord(text, pos);
    size_t end = pos + word;
    if (!word || !startsWith(text, end, ","))
        return 0;
    ++end;
    if (startsWith(text, end, " "))
        ++end;
    const size_t article = longestListed(text, end, kArticles, false);
    return article ? end + article - pos : 0;
}

size_t matchAnyCharacter(Text, size_t) { return 1; }

// ---------------------------------------------------------------- outputs

void emitNothing(Text, std::string&) {}

void emitMatch(Text match, std::string& key) {
    key.append(match);
    key.push_back(' ');
}

void emitLetters(Text match, std::string& key) {
    for (char c : match)
        if (isLetter(c))
            key.push_back(c);
    key.push_back(' ');
}

void emitNumber(Text match, std::string& key) {
    const size_t firstDigit = match.find_first_of("0123456789");
    key += sortableNumber(match.data() + firstDigit, match.size() - firstDigit);
}

void emitAmpersand(Text, std::string& key) { key += "& "; }

void emitTextBeforeComma(Text match, std::string& key) { emitMatch(match.substr(0, match.find(',')), key); }

struct ScanRule {
    bool startOnly;  // applies only at the very beginning of the text
    size_t (*match)(Text text, size_t pos);
    void (*emit)(Text match, std::string& key);
};

// In priority order: between matches of equal length the earlier rule wins.
// Names written with "!" for "i" are not special-cased.
constexpr ScanRule kRules[] = {
    {true, matchLeadingAbbreviation, emitLetters},  // " r.e.m." -> "rem "
    {true, matchLeadingArticle, emitNothing},       // "the " dropped
    {false, matchHashNumber, emitNumber},           // "#5"
    {false, matchHashSpaceNumber, emitNumber},      // "# 5"
    {false, matchNumber, emitNumber},               // "12"
    {false, matchConjunction, emitAmpersand},       // "&", " and "
    {false, matchAbbreviation, emitLetters},        // "u.s.a."
    {false, matchWordCommaArticle, emitTextBeforeComma},  // "beatles, the"
    {false, matchWord, emitMatch},                  // "ac/dc"
    {false, matchAnyCharacter, emitNothing},        // anything else is dropped
};

void scanFolded(Text text, std::string& key) {
    for (size_t pos = 0; pos < text.size();) {
        const ScanRule* winner = nullptr;
        size_t winnerLength = 0;
        for (const ScanRule& rule : kRules) {
            if (rule.startOnly && pos != 0)
                continue;
            const size_t length = rule.match(text, pos);
            if (length > winnerLength) {
                winner = &rule;
                winnerLength = length;
            }
        }
        winner->emit(text.substr(pos, winnerLength), key);
        pos += winnerLength;
    }
}

int compareBytes(const void* a, size_t lengthA, const void* b, size_t lengthB) {
    const int common = std::memcmp(a, b, std::min(lengthA, lengthB));
    if (common != 0)
        return common < 0 ? -1 : 1;
    return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
}

}  // namespace

std::string sortableNumber(const char* digits, size_t length) {
    constexpr long kMaximum = 2147483647;
    long value = 0;
    for (size_t i = 0; i < length && isDigit(digits[i]); ++i)
        value = std::min(kMaximum, value * 10 + (digits[i] - '0'));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%010ld ", value);
    return buffer;
}

bool HalvaneDbNameParser(const char* text, int length, std::string& key) {
    if (text == nullptr)
        return false;
    std::string folded;
    if (!decodeAndFold(reinterpret_cast<const unsigned char*>(text), length > 0 ? size_t(length) : 0,
                       folded))
        return false;
    std::string built;
    built.reserve(folded.size() + 16);
    scanFolded(folded, built);
    if (built.size() > 1)
        built.pop_back();  // the space after the last token
    else
        built.clear();
    key = std::move(built);
    return true;
}

int HalvaneDbCompare(const char* textA, int lengthA, const char* textB, int lengthB) {
    if (textA == nullptr || textB == nullptr)
        return (textA ? 1 : 0) - (textB ? 1 : 0);
    const bool emptyA = lengthA <= 0 || textA[0] == 0;
    const bool emptyB = lengthB <= 0 || textB[0] == 0;
    if (emptyA || emptyB)
        return (emptyA ? 0 : 1) - (emptyB ? 0 : 1);
    if (lengthA == lengthB && std::memcmp(textA, textB, size_t(lengthA)) == 0)
        return 0;

    std::string keyA;
    std::string keyB;
    const bool hasKeyA = HalvaneDbNameParser(textA, lengthA, keyA);
    const bool hasKeyB = HalvaneDbNameParser(textB, lengthB, keyB);
    if (hasKeyA && hasKeyB)
        return compareBytes(keyA.data(), keyA.size(), keyB.data(), keyB.size());
    if (hasKeyA != hasKeyB)
        return hasKeyA ? -1 : 1;  // names without a key sort last
    return compareBytes(textA, size_t(lengthA), textB, size_t(lengthB));
}
