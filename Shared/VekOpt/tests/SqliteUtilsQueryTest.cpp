// Statements, queries read by column name, and the error traces.

#include "ExpectAssertion.h"
#include "SqliteUtils.h"
#include "SqliteUtilsTestTools.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Runs statements on one borrowed handle over a table with a fully filled row 1 and a row 2 that
// is NULL apart from its key. Reading goes through the handle's own query, from BeginQuery through
// NextRow and the getters to EndQuery, or through separate DatabaseQuery and DatabaseStatement
// objects on the same connection. NextRow must succeed before a getter has a row to read, and an
// open query must be ended before the handle accepts another. Failures show as default values or
// false, so the tests also check the captured traces to see why.
class SqliteQuery : public ::testing::Test {
protected:
    void SetUp() override {
        _database = std::make_unique<Database>(VekFilePath(_folder.File("query.db")));
        _handle = std::make_unique<DatabaseHandle>(*_database);
        ASSERT_TRUE(_handle->Execute(
            "create table t (id integer primary key, name text, n integer, big integer, x real, data blob)",
            __LINE__, __FILE__));
        // 1099511627776 is 2^40, too large for 32 bits, so a getter that narrows it would show.
        // The blob starts with a zero byte, so its size cannot come from looking for a terminator.
        ASSERT_TRUE(_handle->Execute(
            "insert into t values (1, 'Abba', 7, 1099511627776, 2.5, x'00FF10'), (2, NULL, NULL, NULL, NULL, NULL)",
            __LINE__, __FILE__));
    }

    sqltest::TempFolder _folder;
    std::unique_ptr<Database> _database;
    // Declared after _database and so destroyed before it, which returns the connection while the
    // pool still exists.
    std::unique_ptr<DatabaseHandle> _handle;
};

TEST_F(SqliteQuery, QueryCountOfRowsNoRowsAndBadSql) {
    ExpectAssertion expectedAssertion("<_stmt>");
    TraceCapture capture;
    EXPECT_EQ(_handle->GetQueryCount("select count(*) from t"), 2);
    // The value is the first column of the first row, and a result without rows counts as 0, not
    // as an error.
    EXPECT_EQ(_handle->GetQueryCount("select id from t where id < 0"), 0);
    EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();

    EXPECT_EQ(_handle->GetQueryCount("selec count(*) from t"), -1);
    EXPECT_TRUE(capture.Contains("SqliteDatabase: Query(): prepare query <selec count(*) from t> failed with error 1", 0));
    EXPECT_TRUE(capture.Contains("Database Error: sql error 1: <near \"selec\": syntax error> (???:0)", 3));
    EXPECT_TRUE(capture.Contains("Assertion failure <_stmt>", 3));
}

TEST_F(SqliteQuery, ExecuteOfASelectThatYieldsARowIsNotCompletion) {
    TraceCapture capture;
    // Execute returns true when a statement runs to its end. This one stops at a row, which is no
    // SQLite error, so false comes without a level 3 trace.
    EXPECT_FALSE(_handle->Execute("select * from t", __LINE__, __FILE__));
    EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();
}

TEST_F(SqliteQuery, GettersReadTheCurrentRowByName) {
    ExpectAssertion expectedAssertion("<_hasRow>");
    TraceCapture capture;
    ASSERT_TRUE(_handle->BeginQuery("select * from t order by id"));
    // The query starts before its first row, so the getters need this call first.
    ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));
    EXPECT_STREQ(_handle->GetString("name"), "Abba");
    EXPECT_EQ(_handle->GetInteger("n"), 7);
    EXPECT_EQ(_handle->GetInteger64("big"), 1099511627776LL);
    EXPECT_DOUBLE_EQ(_handle->GetDouble("x"), 2.5);
    const void* bytes = nullptr;
    int size = -1;
    ASSERT_TRUE(_handle->GetBlob("data", bytes, size));
    ASSERT_EQ(size, 3);
    EXPECT_EQ(std::memcmp(bytes, "\x00\xFF\x10", 3), 0);
    EXPECT_FALSE(_handle->IsNull("name"));

    ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));  // the row of NULLs
    // A NULL text reads as an empty string rather than a null pointer, and a NULL number as 0.
    // IsNull is what tells them from stored values.
    EXPECT_STREQ(_handle->GetString("name"), "");
    EXPECT_EQ(_handle->GetInteger("n"), 0);
    for (const char* column : {"name", "n", "big", "x", "data"})
        EXPECT_TRUE(_handle->IsNull(column)) << column;
    EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();

    EXPECT_FALSE(_handle->NextRow(__LINE__, __FILE__));  // past the end: defaults
    EXPECT_STREQ(_handle->GetString("name"), "");
    // Reading after the last row trips the row check but still returns a usable string.
    EXPECT_TRUE(capture.Contains("Assertion failure <_hasRow>", 3));
    _handle->EndQuery();
}

TEST_F(SqliteQuery, UnknownColumnsGiveDefaultsAndAreTraced) {
    const std::string unknown = "DatabaseQuery::getColumnIndex(): unknown column <nope>";
    TraceCapture capture;
    ASSERT_TRUE(_handle->BeginQuery("select id, name from t where id = 1"));
    ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));
    // An unknown column counts as null. Passing false as the second argument keeps the lookup from
    // being traced, which the next line checks.
    EXPECT_TRUE(_handle->IsNull("nope", false));
    EXPECT_EQ(capture.Count(unknown), 0u);

    // Starts both outputs at values GetBlob would not leave on failure, so the null and 0 below
    // prove that it resets them.
    const void* bytes = &capture;
    int size = 5;
    EXPECT_STREQ(_handle->GetString("nope"), "");
    EXPECT_EQ(_handle->GetInteger("nope"), 0);
    EXPECT_EQ(_handle->GetInteger64("nope"), 0);
    EXPECT_EQ(_handle->GetDouble("nope"), 0.0);
    EXPECT_FALSE(_handle->GetBlob("nope", bytes, size));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(_handle->IsNull("nope"));
    // Six lookups trace: the four value getters, GetBlob and the second IsNull. The first IsNull
    // was silent.
    EXPECT_EQ(capture.Count(unknown, 3), 6u) << capture.Dump();
    EXPECT_STREQ(_handle->GetString("NAME"), "");  // names match exactly, case included
}

// Readers ask for the same names row after row, and the indexes are
// remembered by position; a reader that changes its order, skips a name,
// asks for an unknown one or uses a name built at run time still reads
// each value from its own column.
TEST_F(SqliteQuery, NamesAskedInAnyOrderReadTheirOwnColumns) {
    const std::string unknown = "DatabaseQuery::getColumnIndex(): unknown column <nope>";
    // Adds two rows with different values in every column read below, so a value taken from a
    // wrong column or row shows up.
    ASSERT_TRUE(_handle->Execute("insert into t values (3, 'Cher', 9, 5, 1.5, NULL), (4, 'Dido', 11, 6, 0.5, NULL)",
                                 __LINE__, __FILE__));
    TraceCapture capture;
    ASSERT_TRUE(_handle->BeginQuery("select id, name, n, big from t where id >= 3 order by id"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));
        const bool first = round == 0;
        // The first four reads follow the select order; the ones after them break it.
        EXPECT_EQ(_handle->GetInteger("id"), first ? 3 : 4);
        EXPECT_STREQ(_handle->GetString("name"), first ? "Cher" : "Dido");
        EXPECT_EQ(_handle->GetInteger("n"), first ? 9 : 11);
        EXPECT_EQ(_handle->GetInteger64("big"), first ? 5 : 6);
        // The same names again in another order, one unknown among them.
        EXPECT_EQ(_handle->GetInteger64("big"), first ? 5 : 6);
        EXPECT_EQ(_handle->GetInteger("nope"), 0);
        EXPECT_EQ(_handle->GetInteger("n"), first ? 9 : 11);
        // Builds the name at run time, so its address differs from that of the literal "name". The
        // lookup must compare the text, not the pointer.
        EXPECT_STREQ(_handle->GetString(std::string("na").append("me").c_str()), first ? "Cher" : "Dido");
    }
    // One unknown lookup per round for two rounds gives 2, so the trace is repeated for each row
    // and not given once per query.
    EXPECT_EQ(capture.Count(unknown, 3), 2u) << capture.Dump();
    _handle->EndQuery();

    // A new query over other columns starts afresh.
    ASSERT_TRUE(_handle->BeginQuery("select big as name, name as big from t where id = 3"));
    ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));
    // The aliases swap the columns, so name is now the number 5. An index kept from the last
    // query, where name was column 1, would read 'Cher' instead.
    EXPECT_EQ(_handle->GetInteger("name"), 5);
    EXPECT_STREQ(_handle->GetString("big"), "Cher");
    _handle->EndQuery();
}

TEST_F(SqliteQuery, OfTwoColumnsWithOneNameTheLaterWins) {
    ExpectAssertion expectedAssertion("<inRange>");
    DatabaseQuery query(*_handle, "select 1 as a, 2 as a, 3 as b");
    ASSERT_TRUE(query.NextRow(__LINE__, __FILE__));
    // By name the later a gives 2, while position 0 still reaches the first a with 1. Positions
    // count from 0.
    EXPECT_EQ(query.GetInteger("a"), 2);
    EXPECT_EQ(query.GetInteger(0), 1);
    EXPECT_EQ(query.GetInteger(2), 3);
    TraceCapture capture;
    // Three columns make 0 to 2 the valid positions, so 3 is the first one outside.
    EXPECT_EQ(query.GetInteger(3), 0);  // beyond the result
    EXPECT_TRUE(capture.Contains("Assertion failure <inRange>", 3));
}

TEST_F(SqliteQuery, ASecondQueryIsRefusedAndTheOpenOneGoesOn) {
    ASSERT_TRUE(_handle->BeginQuery("select id from t order by id"));
    ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));
    TraceCapture capture;
    // The refusal is silent, so callers learn of it from the return value alone.
    EXPECT_FALSE(_handle->BeginQuery("select 42 as id"));
    EXPECT_TRUE(capture.Records().empty()) << capture.Dump();
    ASSERT_TRUE(_handle->NextRow(__LINE__, __FILE__));
    // Id 2 is the second row of the first query. A replaced query would give 42 and a restarted
    // one 1.
    EXPECT_EQ(_handle->GetInteger("id"), 2);
    _handle->EndQuery();
    EXPECT_TRUE(_handle->BeginQuery("select 42 as id"));
}

TEST_F(SqliteQuery, HandleGettersWithoutAQueryGiveDefaults) {
    ExpectAssertion expectedAssertion("<_query.get()>");
    TraceCapture capture;
    const void* bytes = &capture;
    int size = 5;
    EXPECT_FALSE(_handle->NextRow(__LINE__, __FILE__));
    EXPECT_STREQ(_handle->GetString("name"), "");
    EXPECT_EQ(_handle->GetInteger("n"), 0);
    EXPECT_FALSE(_handle->GetBlob("data", bytes, size));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_TRUE(_handle->IsNull("name"));
    // The five calls above, NextRow included, each assert once.
    EXPECT_EQ(capture.Count("Assertion failure <_query.get()>", 3), 5u) << capture.Dump();
}

TEST_F(SqliteQuery, StatementsBindByIndexAndRunAgainAfterReset) {
    ExpectAssertion expectedAssertion("<text>");
    // The name holds letters outside ASCII, so the round trip also covers text of more than one
    // byte per character.
    const char name[] = "Mötley Crüe";
    // The zero inside the data would cut it short if it were handled as a string.
    const unsigned char blob[] = {1, 2, 3, 0, 5};
    {
        DatabaseStatement insert(*_handle, "insert into t (id, name, n, big, x, data) values (?, ?, ?, ?, ?, ?)");
        ASSERT_TRUE(insert.IsPrepared());
        // Parameters count from 1, unlike the column positions of a query.
        EXPECT_TRUE(insert.BindInteger(1, 10));
        EXPECT_TRUE(insert.BindString(2, name));
        EXPECT_TRUE(insert.BindInteger(3, -3));
        EXPECT_TRUE(insert.BindInteger64(4, -1099511627776LL));
        EXPECT_TRUE(insert.BindDouble(5, 0.25));
        EXPECT_TRUE(insert.BindBlob(6, blob, sizeof blob));
        EXPECT_TRUE(insert.Execute(__LINE__, __FILE__));
        // An integer primary key is SQLite's row id, so the id bound above comes back.
        EXPECT_EQ(_handle->GetLastInsertRowId(), 10);
        EXPECT_EQ(_handle->GetChangedRowCount(), 1);
        // A statement that has run must be reset before it takes new bindings. Reset keeps the old
        // ones, so binding a new id is enough for a second row.
        EXPECT_TRUE(insert.Reset());
        EXPECT_TRUE(insert.BindInteger(1, 11));  // the other bindings stay
        EXPECT_TRUE(insert.Execute(__LINE__, __FILE__));

        TraceCapture capture;
        EXPECT_FALSE(insert.BindInteger(1, 12));  // not reset since it ran
        EXPECT_TRUE(capture.Contains("Database Error: database misuse (???:0)", 3)) << capture.Dump();
        EXPECT_TRUE(insert.Reset());
        // The statement has six parameters. SQLite answers index 7 with code 25, out of range,
        // which the trace reports in its general form for other codes.
        EXPECT_FALSE(insert.BindInteger(7, 1));  // no such parameter
        EXPECT_TRUE(capture.Contains("Database Error: unknown return code 25  (???:0)", 3)) << capture.Dump();
        // A null text is refused by the assertion and not stored as NULL.
        EXPECT_FALSE(insert.BindString(2, nullptr));
        EXPECT_TRUE(capture.Contains("Assertion failure <text>", 3));
    }
    DatabaseQuery query(*_handle, "select * from t where id >= 10 order by id");
    // Row 11 was given a new id alone, so finding the same values in it proves that the bindings
    // outlived the reset.
    for (int id : {10, 11}) {
        ASSERT_TRUE(query.NextRow(__LINE__, __FILE__));
        EXPECT_EQ(query.GetInteger("id"), id);
        EXPECT_STREQ(query.GetString("name"), name);
        EXPECT_EQ(query.GetInteger("n"), -3);
        EXPECT_EQ(query.GetInteger64("big"), -1099511627776LL);
        EXPECT_DOUBLE_EQ(query.GetDouble("x"), 0.25);
        const void* bytes = nullptr;
        int size = 0;
        ASSERT_TRUE(query.GetBlob("data", bytes, size));
        ASSERT_EQ(size, int(sizeof blob));
        EXPECT_EQ(std::memcmp(bytes, blob, sizeof blob), 0);
    }
    EXPECT_FALSE(query.NextRow(__LINE__, __FILE__));
}

TEST_F(SqliteQuery, BlobBoundToTheFirstParameter) {
    const unsigned char blob[] = {0, 0, 7};
    EXPECT_TRUE(_handle->BindBlobAndExecute("insert into t (id, data) values (20, ?)", blob, sizeof blob));
    // Comparing with the literal checks the full three bytes, including the leading zeros.
    EXPECT_EQ(_handle->GetQueryCount("select count(*) from t where data = x'000007'"), 1);
}

TEST_F(SqliteQuery, EmptyAndBrokenStatementsStayUnprepared) {
    ExpectAssertion expectedAssertion("<_stmt>");
    TraceCapture capture;
    // For blank SQL SQLite reports success but yields no statement, so the return code alone would
    // not reveal it.
    DatabaseStatement empty(*_handle, "  ");
    EXPECT_FALSE(empty.IsPrepared());
    EXPECT_TRUE(capture.Contains("SqliteDatabase: Query(): prepare query <  > failed or is empty", 0));
    EXPECT_TRUE(capture.Contains("Assertion failure <_stmt>", 3));
    // Clears the constructor's assertion so that the count of 3 below covers Execute, Reset and
    // BindInteger.
    capture.Clear();
    EXPECT_FALSE(empty.Execute(__LINE__, __FILE__));
    EXPECT_FALSE(empty.Reset());
    EXPECT_FALSE(empty.BindInteger(1, 1));
    EXPECT_EQ(capture.Count("Assertion failure <_stmt>", 3), 3u);
}

TEST_F(SqliteQuery, ReturnCodesAreTracedByTheirPrimaryCode) {
    ExpectAssertion expectedAssertion("<_stmt>");
    struct {
        int code;
        const char* file;
        const char* message;  // empty: nothing is traced
    } cases[] = {
        {SQLITE_OK, "a.cpp", ""},
        {SQLITE_ROW, "a.cpp", ""},
        {SQLITE_DONE, "a.cpp", ""},
        {SQLITE_BUSY, "a.cpp", "Database Error: database busy (a.cpp:12)"},
        {SQLITE_BUSY_SNAPSHOT, nullptr, "Database Error: database busy (???:12)"},
        {SQLITE_IOERR, "a.cpp",
         "Database Error: disk I/O error occurred - Try running with extended_result_codes.(a.cpp:12)"},
        {SQLITE_IOERR_READ, "a.cpp", "Database Error: disk I/O error occurred, extended code: 266. (a.cpp:12)"},
        {SQLITE_CONSTRAINT_NOTNULL, "a.cpp", "Database Error: Constraint Violation (a.cpp:12)"},
        {SQLITE_MISUSE, "a.cpp", "Database Error: database misuse (a.cpp:12)"},
        {SQLITE_READONLY_DBMOVED, "a.cpp", "Database Error: unknown return code 1032  (a.cpp:12)"},
    };
    for (const auto& c : cases) {
        // A new capture per case keeps the exact record counts independent of the cases before it.
        TraceCapture capture;
        _handle->TraceReturnCode(c.code, 12, c.file);
        const std::vector<TraceRecord> records = capture.Records();
        // OK, ROW and DONE are normal results and must leave no record.
        if (!*c.message) {
            EXPECT_TRUE(records.empty()) << c.code;
            continue;
        }
        ASSERT_EQ(records.size(), 2u) << c.code << capture.Dump();
        EXPECT_EQ(records[0].level, 3u);
        EXPECT_EQ(records[0].message, c.message);
        EXPECT_EQ(records[1].level, 0u);
        // The code is passed in without a real failure on the connection, so just the start of the
        // detail is checked. rfind from position 0 is a starts-with test.
        EXPECT_EQ(records[1].message.rfind("Database Error Detail: sql error ", 0), 0u) << records[1].message;
    }
    TraceCapture capture;
    // The result is ignored here; the traces are the point. A missing table is found while
    // preparing, so SQLite's message is ready for both levels.
    _handle->GetQueryCount("select * from missing_table");
    EXPECT_TRUE(capture.Contains("Database Error: sql error 1: <no such table: missing_table> (???:0)", 3));
    EXPECT_TRUE(capture.Contains("Database Error Detail: sql error 1: <no such table: missing_table>", 0));
}

}  // namespace
