#include "SqliteUtilsCollation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct KeyCase {
    std::string input;
    std::string key;
};

std::string keyOf(const std::string& name) {
    std::string key = "<no key>";
    HalvaneDbNameParser(name.data(), static_cast<int>(name.size()), key);
    return key;
}

TEST(SqliteUtilsCollation, EveryDocumentedNameGivesItsKey) {
    const KeyCase cases[] = {
        {"The Beatles", "beatles"},
        {"Beatles, The", "beatles"},
        {"Beatles,The", "beatles"},
        {"Band, The (Live)", "band live"},
        {"beatles, theory", "beatles ory"},
        {"the end", "end"},
        {"The", "the"},
        {"the the", "the"},
        {"Les Misérables", "miserables"},
        {"Die Ärzte", "arzte"},
        {"L'Amour", "l'amour"},
        {"l' amour", "amour"},
        {"El Gato", "gato"},
        {"R.E.M.", "rem"},
        {"U.S.A.", "usa"},
        {"a.b", "ab"},
        {"Dr. Dre", "dr dre"},
        {"Mr.Big", "mr big"},
        {"Simon and Garfunkel", "simon & garfunkel"},
        {"Simon & Garfunkel", "simon & garfunkel"},
        {"Me y Tu", "me & tu"},
        {"Crosby, Stills, Nash & Young", "crosby stills nash & young"},
        {"Track 12", "track 0000000012"},
        {"Track #5", "track 0000000005"},
        {"10,000 Maniacs", "0000000010 0000000000 maniacs"},
        {"99999999999", "2147483647"},
        {"3 Doors Down", "0000000003 doors down"},
        {"2Pac", "2pac"},
        {"AC/DC", "ac/dc"},
        {"Guns N' Roses", "guns n roses"},
        {"(What's the Story) Morning Glory?", "what's the story morning glory"},
        {"Mötley Crüe", "motley crue"},
        {"...", ""},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(keyOf(c.input), c.key) << "input: " << c.input;
}

// Rules and folds that the list above leaves out.
TEST(SqliteUtilsCollation, ScannerRulesAndFolding) {
    const KeyCase cases[] = {
        {"Track # 7", "track 0000000007"},           // "#", one space, digits
        {"Track #", "track"},                        // "#" alone is dropped
        {"  (r.e.m.) live", "rem live"},             // leading separators before an abbreviation
        {"Live in the U.S.A.", "live in the usa"},   // abbreviation and article inside a name
        {"Las Vegas", "vegas"},                      // the longest article wins
        {"The-The", "the-the"},                      // a longer word beats the leading article
        {"Earth, Wind & Fire", "earth wind & fire"},
        {"Tom et Jerry", "tom & jerry"},
        {"Rock;and;Roll", "rock & roll"},            // separators around a conjunction need not be spaces
        {"Dire Straits, Les", "dire straits"},
        {"AC\\DC", "ac/dc"},                         // backslash folds to "/"
        {"Rock`n`Roll", "rock'n'roll"},              // grave accent folds to an apostrophe
        {"A~B", "b"},                                // tilde is a separator: "a " is a leading article
        {"2\xC3\x97" "4", "0000000002 0000000004"},  // multiplication sign separates
        {"Björk\tSigur Rós", "bjork sigur ros"},
        {"ÞÐßÆÿ", "tdsay"},
        {"007", "0000000007"},
        {"", ""},
    };
    for (const KeyCase& c : cases)
        EXPECT_EQ(keyOf(c.input), c.key) << "input: " << c.input;
    EXPECT_EQ(sortableNumber("12", 2), "0000000012 ");
    EXPECT_EQ(sortableNumber("2147483648", 10), "2147483647 ");
    EXPECT_EQ(sortableNumber("123", 2), "0000000012 ");  // reads only the given length
}

TEST(SqliteUtilsCollation, DecodingFailuresLeaveTheKeyUntouched) {
    struct {
        const char* text;
        int length;
        bool hasKey;
        const char* key;
    } cases[] = {
        {nullptr, 3, false, ""},
        {"\xE2\x82\xAC", 3, false, ""},     // euro sign, above U+00FF
        {"\xC4\x80", 2, false, ""},         // U+0100
        {"\xE9t\xE9", 3, false, ""},        // Latin-1 bytes are not UTF-8
        {"\xC3", 1, false, ""},             // lead byte at the end
        {"\xC3\xA9", 1, false, ""},         // the length cuts the sequence
        {"\xC3(", 2, false, ""},            // no continuation byte
        {"\x80", 1, false, ""},             // continuation byte alone
        {"abc\0\xFF", 5, true, "abc"},      // decoding stops at a zero byte
        {"\xC0\x80x", 3, true, "x"},        // U+0000 in two bytes folds to a space
        {"\xC3\xA9t\xC3\xA9", 6, true, "ete"},
        {"abc", -1, true, ""},
    };
    for (const auto& c : cases) {
        std::string key = "untouched";
        EXPECT_EQ(HalvaneDbNameParser(c.text, c.length, key), c.hasKey) << c.length;
        EXPECT_EQ(key, c.hasKey ? c.key : "untouched") << c.length;
    }
}

int signOf(int value) { return (value > 0) - (value < 0); }

TEST(SqliteUtilsCollation, CompareOrdersMissingEmptyKeyedThenKeyless) {
    struct {
        const char* a;
        int lengthA;
        const char* b;
        int lengthB;
        int expected;
    } cases[] = {
        {nullptr, 0, nullptr, 0, 0},
        {nullptr, 0, "", 0, -1},
        {"", 0, "...", 3, -1},             // empty before a name with an empty key
        {"\0x", 2, "", 0, 0},              // a first byte of zero is empty
        {"...", 3, "abba", 4, -1},
        {"The Beatles", 11, "Beatles, The", 12, 0},
        {"Track 9", 7, "Track 12", 8, -1},  // numbers by value
        {"zz top", 6, "\xCE\xA9", 2, -1},  // a name without key sorts last
        {"\xCE\xA9", 2, "\xE6\x97\xA5", 3, -1},  // names without key byte-wise
        {"\xE6\x97\xA5", 3, "\xE6\x97\xA5", 3, 0},
        {"abcd", 2, "abXY", 2, 0},         // only the given lengths are read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signOf(HalvaneDbCompare(c.a, c.lengthA, c.b, c.lengthB)), c.expected)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
        EXPECT_EQ(signOf(HalvaneDbCompare(c.b, c.lengthB, c.a, c.lengthA)), -c.expected);
    }
}

// ---------------------------------------------------------------- through SQLite

class SqliteCollation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &_db), SQLITE_OK);
        ASSERT_EQ(registerHalvaneSqlFunctions(_db), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(_db); }

    // Every row's first column as text; the error message when the
    // statement fails.
    std::vector<std::string> column(const std::string& sql, std::string* error = nullptr) {
        std::vector<std::string> values;
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                values.emplace_back(text ? reinterpret_cast<const char*>(text) : "<NULL>");
            }
        }
        if (rc != SQLITE_DONE && error)
            *error = sqlite3_errmsg(_db);
        EXPECT_TRUE(rc == SQLITE_DONE || error) << sql << ": " << sqlite3_errmsg(_db);
        sqlite3_finalize(stmt);
        return values;
    }

    sqlite3* _db = nullptr;
};

TEST_F(SqliteCollation, CanonizeGivesTheKeyOrTheTextItself) {
    EXPECT_EQ(column("SELECT CANONIZE('The Beatles')"), std::vector<std::string>{"beatles"});
    EXPECT_EQ(column("SELECT CANONIZE('日本 Beatles')"), std::vector<std::string>{"日本 Beatles"});
    EXPECT_EQ(column("SELECT CANONIZE(12)"), std::vector<std::string>{"0000000012"});
    EXPECT_EQ(column("SELECT CANONIZE('...')"), std::vector<std::string>{""});
}

TEST_F(SqliteCollation, CanonizeOfNullRaisesTheError) {
    std::string error;
    EXPECT_TRUE(column("SELECT CANONIZE(NULL)", &error).empty());
    EXPECT_EQ(error, "SQL function HalvaneCanonicalize() called with invalid arguments.\n");

    error.clear();
    column("SELECT CANONIZE()", &error);  // one argument only: SQLite refuses the call
    EXPECT_NE(error, "");
}

TEST_F(SqliteCollation, OrderByCollationAndGroupByKey) {
    column("CREATE TABLE artist (name TEXT)");
    const char* names[] = {"Zoë", "\xE6\x97\xA5\xE6\x9C\xAC", "The Beatles", "", "Abba",
                           "\xCE\xA9mega", "Beatles, The", "...", "beatles"};
    for (const char* name : names) {
        char* sql = sqlite3_mprintf("INSERT INTO artist VALUES (%Q)", name);
        column(sql);
        sqlite3_free(sql);
    }
    // Empty text first, then by key (the empty key of "..." first), then the
    // names without key byte-wise; equal keys in insertion order.
    const std::vector<std::string> expected = {
        "", "...", "Abba", "The Beatles", "Beatles, The", "beatles", "Zoë",
        "\xCE\xA9mega", "\xE6\x97\xA5\xE6\x9C\xAC"};
    EXPECT_EQ(column("SELECT name FROM artist ORDER BY name COLLATE HALVANE, rowid"), expected);
    const std::vector<std::string> groups = {":2", "beatles:3"};  // "" and "..." share the empty key
    EXPECT_EQ(column("SELECT CANONIZE(name) || ':' || count(*) FROM artist GROUP BY CANONIZE(name) "
                     "HAVING count(*) > 1 ORDER BY 1"),
              groups);
    EXPECT_EQ(column("SELECT 'Beatles,The' = 'the beatles' COLLATE HALVANE"), std::vector<std::string>{"1"});
}

// ---------------------------------------------------------------- properties

// Random names that hit the rules, including variants of one name that the
// collation must treat as equal and names outside Latin-1.
std::vector<std::string> randomNames(size_t count) {
    static const char* const kTokens[] = {
        "The", "the", "Les", "El", "a", "An", "Beatles", "BEATLES", "Mötley", "Crüe", "AC/DC",
        "R.E.M.", "2Pac", "Ärzte", "12", "#5", "007", "and", "&", "y", ",", ", The", "(", ")",
        "!", "...", "'", "\xE6\x97\xA5", "\xCE\xA9", "\xE2\x82\xAC", "\t", "é", "Ý", "ß"};
    std::mt19937 random(7u);
    std::uniform_int_distribution<size_t> token(0, sizeof kTokens / sizeof *kTokens - 1);
    std::uniform_int_distribution<int> tokenCount(1, 5);
    std::uniform_int_distribution<int> byte(1, 255);
    std::vector<std::string> names = {"", std::string("\0tail", 5)};
    while (names.size() < count) {
        std::string name;
        for (int i = tokenCount(random); i > 0; --i)
            name += std::string(kTokens[token(random)]) + (random() % 2 ? " " : "");
        switch (random() % 4) {
        case 0:  // the same name with a leading article, and with it behind a comma
            names.push_back("The " + name);
            names.push_back(name + ", the");
            break;
        case 1:  // raw Latin-1 bytes: mostly not valid UTF-8
            name.push_back(static_cast<char>(byte(random)));
            break;
        default:
            break;
        }
        names.push_back(name);
    }
    return names;
}

TEST(SqliteUtilsCollationProperties, ComparisonIsATotalOrderOverKeys) {
    const std::vector<std::string> names = randomNames(160);
    const size_t n = names.size() + 1;  // the last one is the missing text
    auto text = [&](size_t i) { return i < names.size() ? names[i].data() : nullptr; };
    auto length = [&](size_t i) { return i < names.size() ? static_cast<int>(names[i].size()) : 0; };

    std::vector<std::vector<int>> order(n, std::vector<int>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            order[i][j] = signOf(HalvaneDbCompare(text(i), length(i), text(j), length(j)));

    // Which names must compare equal: both missing, both empty, byte-identical,
    // or both with a key and the keys equal.
    auto mustBeEqual = [&](size_t i, size_t j) {
        if (!text(i) || !text(j))
            return !text(i) && !text(j);
        const bool emptyI = names[i].empty() || names[i][0] == 0;
        const bool emptyJ = names[j].empty() || names[j][0] == 0;
        if (emptyI || emptyJ)
            return emptyI && emptyJ;
        std::string keyI, keyJ;
        const bool hasI = HalvaneDbNameParser(text(i), length(i), keyI);
        const bool hasJ = HalvaneDbNameParser(text(j), length(j), keyJ);
        return hasI && hasJ ? keyI == keyJ : names[i] == names[j];
    };

    size_t distinctButEqual = 0;
    size_t keyless = 0;
    for (size_t i = 0; i < n; ++i) {
        std::string key;
        keyless += text(i) && !HalvaneDbNameParser(text(i), length(i), key);
        for (size_t j = 0; j < n; ++j) {
            ASSERT_EQ(order[i][j], -order[j][i]) << i << " " << j;
            ASSERT_EQ(order[i][j] == 0, mustBeEqual(i, j)) << names[i % names.size()] << " | "
                                                           << names[j % names.size()];
            distinctButEqual += i < j && order[i][j] == 0 && text(i) && text(j) && names[i] != names[j];
            for (size_t k = 0; k < n; ++k) {
                if (order[i][j] <= 0 && order[j][k] <= 0) {
                    const int expected = (order[i][j] < 0 || order[j][k] < 0) ? -1 : 0;
                    ASSERT_EQ(order[i][k], expected) << i << " " << j << " " << k;
                }
            }
        }
    }
    // The sample must exercise both the equal-key and the no-key cases.
    EXPECT_GT(distinctButEqual, 20u);
    EXPECT_GT(keyless, 20u);
}

}  // namespace
