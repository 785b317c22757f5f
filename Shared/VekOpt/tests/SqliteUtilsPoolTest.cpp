// The connection pool, borrowed handles and transactions, checked on real
// files (and, where it matters, with the sqlite3 command-line tool).

#include "ExpectAssertion.h"
#include "SqliteUtils.h"
#include "SqliteUtilsTestTools.h"
#include "ThreadSyncHelpers.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

using sqltest::QueryWithTool;
using sqltest::TempFolder;

// Borrows connections from one pool over a fresh file holding an empty table t, either raw through
// GetHandle and ReleaseHandle or through a DatabaseHandle that opens and ends transactions. What
// comes back is compared with the traces captured at the time and with what a separate sqlite3
// process reads from the file, which is committed data only. The pool, and so its file and idle
// connections, is shared by the handles and threads of a test. Raw loans go back through
// ReleaseHandle before the pool is destroyed, except where a test wants that check to fire.
class SqlitePool : public ::testing::Test {
protected:
    // The handle is local, so its connection is back before the test body starts. If it stayed
    // lent, the 32 loans of the first test would already pass the maximum.
    void SetUp() override {
        _file = _folder.File("pool.db");
        _database = std::make_unique<Database>(VekFilePath(_file));
        DatabaseHandle handle(*_database);
        ASSERT_TRUE(handle.Execute("create table t (k integer primary key, v text)", __LINE__, __FILE__));
    }

    // Gives the count as the tool's text, so callers compare with "0" or "1". Being another
    // process, the tool cannot see rows of a transaction still open here.
    std::string countWithTool() { return QueryWithTool(_file, "select count(*) from t"); }

    // Members are destroyed in reverse order, so the Database goes before the folder that holds
    // its file.
    TempFolder _folder;
    std::string _file;
    std::unique_ptr<Database> _database;
};

TEST_F(SqlitePool, HoldingMoreThanTheMaximumOpensOneMoreAndWatchesIt) {
    ExpectAssertion expectedAssertion("<_usedHandles.size() <= _maxHandles>");
    const std::string assertion = "Assertion failure <_usedHandles.size() <= _maxHandles>";
    TraceCapture capture;
    std::vector<sqlite3*> lent;
    for (int i = 0; i < 32; ++i)
        lent.push_back(_database->GetHandle());
    // With 32 lent, the checked condition 32 <= 32 still holds. The next loan makes it 33 <= 32,
    // which is false and gives the single trace expected below.
    EXPECT_EQ(capture.Count(assertion, 3), 0u);

    lent.push_back(_database->GetHandle());  // the 33rd is lent all the same
    EXPECT_EQ(capture.Count(assertion, 3), 1u) << capture.Dump();
    // The set drops duplicates, so a size of 33 proves that no connection was lent twice at the
    // same time.
    EXPECT_EQ(std::set<sqlite3*>(lent.begin(), lent.end()).size(), 33u);
    EXPECT_EQ(std::set<sqlite3*>(lent.begin(), lent.end()).count(nullptr), 0u);

    {
        // The exact trace count was taken before this loan, so whatever it traces cannot upset
        // that check.
        DatabaseHandle handle(*_database);  // 34 at once, through a handle
        EXPECT_TRUE(handle.IsConnected());
        EXPECT_EQ(handle.GetQueryCount("select count(*) from t"), 0);
    }
    // Iterates by reference because ReleaseHandle sets the caller's pointer to null when it takes
    // a connection back.
    for (sqlite3*& connection : lent) {
        EXPECT_TRUE(_database->ReleaseHandle(connection));
        EXPECT_EQ(connection, nullptr);
    }
}

TEST_F(SqlitePool, ReturnedConnectionsAreReusedInTheOrderReturned) {
    sqlite3* a = _database->GetHandle();
    sqlite3* b = _database->GetHandle();
    sqlite3* c = _database->GetHandle();
    // This order differs from the borrowing order a, b, c, and its reverse is a, c, b. Reuse by
    // age or last-in-first-out would therefore both fail the comparison.
    const std::vector<sqlite3*> returnOrder = {b, c, a};
    for (sqlite3* connection : returnOrder) {
        // ReleaseHandle clears the variable it is given, so it gets a copy and returnOrder keeps
        // its pointers for the comparison.
        sqlite3* reference = connection;
        ASSERT_TRUE(_database->ReleaseHandle(reference));
    }
    std::vector<sqlite3*> borrowed;
    for (size_t i = 0; i < returnOrder.size(); ++i)
        borrowed.push_back(_database->GetHandle());
    EXPECT_EQ(borrowed, returnOrder);
    // The pool asserts on destruction if connections are still lent, so the second loans are
    // returned too.
    for (sqlite3*& connection : borrowed)
        _database->ReleaseHandle(connection);
}

TEST_F(SqlitePool, ReleaseRefusesConnectionsItDidNotLend) {
    ExpectAssertion expectedAssertion("<adoptedHandleIfNoError != NULL>");
    Database other(VekFilePath(_folder.File("other.db")));
    sqlite3* foreign = other.GetHandle();
    sqlite3* reference = foreign;
    // Both databases are open and the pointer is valid; the refusal rests on which pool lent it.
    EXPECT_FALSE(_database->ReleaseHandle(reference));
    EXPECT_EQ(reference, foreign);  // left to its owner
    // Success here shows that the other pool still counted the connection as lent after the
    // refusal.
    EXPECT_TRUE(other.ReleaseHandle(reference));

    TraceCapture capture;
    sqlite3* none = nullptr;
    // A null pointer is refused by the assertion on the argument, with the same false result as a
    // foreign connection.
    EXPECT_FALSE(_database->ReleaseHandle(none));
    EXPECT_TRUE(capture.Contains("Assertion failure <adoptedHandleIfNoError != NULL>", 3));
}

TEST_F(SqlitePool, DestroyingThePoolWithALentConnectionIsTraced) {
    ExpectAssertion expectedAssertion("<_usedHandles.empty()>");
    sqlite3* lent = _database->GetHandle();
    TraceCapture capture;
    // Destroys the pool while the capture is alive, so the destructor's trace is recorded. The
    // fixture's later cleanup finds an empty pointer.
    _database.reset();
    EXPECT_TRUE(capture.Contains("Assertion failure <_usedHandles.empty()>", 3));
    // The lent connection outlives its pool and the borrower has to close it. If the destructor
    // closed lent connections, this would be a second close.
    sqlite3_close(lent);
}

// SQLite registers collations and functions per connection, not per file. Keeping the three
// handles alive together forces three different connections, where releasing them in between would
// test one connection three times.
TEST_F(SqlitePool, EveryConnectionHasTheCollationAndTheFunction) {
    std::vector<std::unique_ptr<DatabaseHandle>> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(std::make_unique<DatabaseHandle>(*_database));
        // Both comparisons must hold for the AND to give 1. Were the collation or the function
        // missing, the statement would not prepare and the count would be -1.
        EXPECT_EQ(handles.back()->GetQueryCount(
                      "select 'Beatles, The' = 'the beatles' collate HALVANE and CANONIZE('The Beatles') = 'beatles'"),
                  1);
    }
}

// Uses TEST with its own suite name because it needs no fixture, and GoogleTest does not allow
// TEST and TEST_F to share a suite.
TEST(SqlitePoolWithoutFile, AHandleWithoutConnectionFailsSafely) {
    ExpectAssertion expected1("<false>");
    ExpectAssertion expected2("<handle>");
    ExpectAssertion expected3("<_stmt>");
    ExpectAssertion expected4("<_handle>");
    TraceCapture capture;
    // SQLite creates a missing file but not a missing folder, so opening this path fails on the
    // first attempt and again for the handle.
    Database database(VekFilePath("/nonexistent-folder-of-the-test/x.db"));
    EXPECT_FALSE(database.IsConnected());
    DatabaseHandle handle(database);
    EXPECT_FALSE(handle.IsConnected());
    EXPECT_TRUE(capture.Contains("SqliteDatabase: GetHandle() failed to connect - unable to open database file", 3));
    EXPECT_TRUE(capture.Contains("Received NULL handle from GetHandle(), trying tp open DB file", 3));
    EXPECT_TRUE(capture.Contains("Assertion failure <false>", 3));

    // Drops the traces of the failed opening, so the checks below match what the calls on the
    // handle produce.
    capture.Clear();
    EXPECT_FALSE(handle.Execute("create table t (k)", __LINE__, __FILE__));
    EXPECT_TRUE(capture.Contains("Assertion failure <handle>", 3));
    EXPECT_TRUE(capture.Contains("DatabaseStatement::DatabaseStatement: error: handle is null", 0));
    // -1 marks a failed query, which keeps it apart from a real count of 0.
    EXPECT_EQ(handle.GetQueryCount("select 1"), -1);
    EXPECT_FALSE(handle.BeginQuery("select 1"));
    EXPECT_FALSE(handle.BeginTransaction());
    EXPECT_EQ(handle.GetChangedRowCount(), 0);
    EXPECT_TRUE(capture.Contains("Assertion failure <_handle>", 3));
}

// ---------------------------------------------------------------- transactions

TEST_F(SqlitePool, NestedBeginFailsAndTheFirstTransactionStaysOpen) {
    TraceCapture capture;
    DatabaseHandle handle(*_database);
    ASSERT_TRUE(handle.BeginTransaction());
    ASSERT_TRUE(handle.Execute("insert into t values (1, 'one')", __LINE__, __FILE__));
    // SQLite does not nest BEGIN. The refusal must leave the first transaction alone, which the
    // later commit of row 1 confirms.
    EXPECT_FALSE(handle.BeginTransaction());
    EXPECT_TRUE(capture.Contains("BeginTransaction(): nested transaction error", 3));
    EXPECT_EQ(countWithTool(), "0");  // not committed yet
    EXPECT_TRUE(handle.CommitTransaction());
    EXPECT_EQ(countWithTool(), "1");

    // The commit above closed the transaction, so a further commit or rollback has nothing to act
    // on and each reports its own trace.
    EXPECT_FALSE(handle.CommitTransaction());
    EXPECT_TRUE(capture.Contains("CommitTransaction(): out of context", 3));
    EXPECT_FALSE(handle.RollbackTransaction());
    EXPECT_TRUE(capture.Contains("RollbackTransaction(): out of context", 3));
}

TEST_F(SqlitePool, DestroyingAHandleDiscardsItsOpenTransaction) {
    {
        DatabaseHandle committed(*_database);
        ASSERT_TRUE(committed.BeginTransaction());
        ASSERT_TRUE(committed.Execute("insert into t values (1, 'kept')", __LINE__, __FILE__));
        ASSERT_TRUE(committed.CommitTransaction());
    }
    {
        DatabaseHandle abandoned(*_database);
        ASSERT_TRUE(abandoned.BeginTransaction());
        for (int k = 2; k <= 4; ++k) {
            // sqlite3_mprintf allocates the text, so it is released with sqlite3_free and not with
            // free or delete.
            char* sql = sqlite3_mprintf("insert into t values (%d, 'lost')", k);
            ASSERT_TRUE(abandoned.Execute(sql, __LINE__, __FILE__));
            sqlite3_free(sql);
        }
        ASSERT_TRUE(abandoned.BeginQuery("select v from t"));  // an open query goes too
    }
    // Rows come out as key:value, one per line. Any of the rows 2 to 4 surviving would add a line
    // such as 2:lost.
    EXPECT_EQ(QueryWithTool(_file, "select k || ':' || v from t"), "1:kept");
    // In SQLite's default journal mode this file exists while a write transaction is under way, so
    // its absence shows that the rollback finished.
    EXPECT_FALSE(sqltest::FileExists(_file + "-journal"));

    DatabaseHandle reused(*_database);  // the connection came back usable
    // A transaction left open on a reused connection would make this begin fail as nested.
    EXPECT_TRUE(reused.BeginTransaction());
    EXPECT_TRUE(reused.RollbackTransaction());
}

TEST_F(SqlitePool, AFailedCommitRollsBackAndTheHandleGoesOn) {
    DatabaseHandle handle(*_database);
    ASSERT_TRUE(handle.Execute("PRAGMA foreign_keys=ON", __LINE__, __FILE__));
    ASSERT_TRUE(handle.Execute("create table child (k integer references t(k) deferrable initially deferred)",
                               __LINE__, __FILE__));
    TraceCapture capture;
    ASSERT_TRUE(handle.BeginTransaction());
    // No row 42 exists in t, yet the insert succeeds because the constraint is deferred until the
    // commit.
    ASSERT_TRUE(handle.Execute("insert into child values (42)", __LINE__, __FILE__));
    EXPECT_FALSE(handle.CommitTransaction());  // the deferred key check fails at commit
    EXPECT_TRUE(capture.Contains("CommitTransaction(): SQL error on COMMIT TRANSACTION", 3)) << capture.Dump();
    EXPECT_EQ(QueryWithTool(_file, "select count(*) from child"), "0");
    // SQLite keeps a transaction open when a deferred key check fails its COMMIT. Beginning again
    // works only if CommitTransaction rolled back, and the next commit passes only if the orphan
    // row is gone.
    EXPECT_TRUE(handle.BeginTransaction());
    EXPECT_TRUE(handle.CommitTransaction());
}

TEST_F(SqlitePool, UniqueViolationNamesTheCallersFileAndLine) {
    DatabaseHandle handle(*_database);
    ASSERT_TRUE(handle.Execute("create table u (name text unique)", __LINE__, __FILE__));
    ASSERT_TRUE(handle.Execute("insert into u values ('first')", __LINE__, __FILE__));
    TraceCapture capture;
    // Names the line of the Execute call just below, and the same value goes into the call and the
    // expected text. Keep the two lines adjacent.
    const int line = __LINE__ + 1;
    EXPECT_FALSE(handle.Execute("insert into u values ('first')", line, __FILE__));

    const std::string expected =
        "Database Error: Constraint Violation (" + std::string(__FILE__) + ":" + std::to_string(line) + ")";
    const std::vector<TraceRecord> records = capture.Records();
    // One failure gives two records: the caller's place at level 3, then SQLite's own wording at
    // level 0.
    ASSERT_EQ(records.size(), 2u) << capture.Dump();
    EXPECT_EQ(records[0].level, 3u);
    EXPECT_EQ(records[0].message, expected);
    EXPECT_EQ(records[1].level, 0u);
    // 2067 is the extended code for a unique violation: 19 for constraint plus 8 * 256.
    EXPECT_EQ(records[1].message, "Database Error Detail: sql error 2067: <UNIQUE constraint failed: u.name>");
    EXPECT_EQ(QueryWithTool(_file, "select count(*) from u"), "1");
}

// ---------------------------------------------------------------- concurrency

// Two threads each write their rows in transactions that first read what the
// thread has written so far, then add to it: the pattern that fails at once
// as busy when a transaction starts with a read lock only. Each transaction
// is short, so the other writer's wait stays far below the busy time-out.
TEST_F(SqlitePool, TwoThreadsWritingThroughTheirOwnHandlesLoseNothing) {
    constexpr int kRows = 1000;
    constexpr int kRowsPerTransaction = 50;
    TraceCapture capture;
    // Thread a writes keys 0 to 999 and thread b 1000 to 1999, in 20 transactions of 50 rows, so
    // the two contend for the lock but never for a key.
    auto writer = [this](int first, int* written) {
        DatabaseHandle handle(*_database);
        for (int k = first; k < first + kRows; k += kRowsPerTransaction) {
            // A skipped batch leaves a gap, so the later row counts no longer match k - first and
            // written ends below kRows.
            if (!handle.BeginTransaction())
                continue;
            char* sql = sqlite3_mprintf("select count(*) from t where k >= %d and k < %d", first, first + kRows);
            // For first = 1000 and k = 1100 the thread must find its 100 earlier rows. The key
            // range in the query leaves out the other thread's rows.
            const bool sawOwnRows = handle.GetQueryCount(sql) == k - first;
            sqlite3_free(sql);
            int added = 0;
            for (int row = k; row < k + kRowsPerTransaction; ++row) {
                sql = sqlite3_mprintf("insert into t values (%d, 'row %d')", row, row);
                added += handle.Execute(sql, __LINE__, __FILE__) ? 1 : 0;
                sqlite3_free(sql);
            }
            // Rows are credited only once their commit succeeds. Without a commit the transaction
            // stays open and the next BeginTransaction fails, so one error shows in the final
            // totals.
            if (sawOwnRows && handle.CommitTransaction())
                *written += added;
        }
    };
    int writtenA = 0;
    int writtenB = 0;
    // Each thread writes its own counter, and the counters are read after both joins, so they need
    // no lock.
    std::thread a(writer, 0, &writtenA);
    std::thread b(writer, kRows, &writtenB);
    a.join();
    b.join();

    EXPECT_EQ(writtenA, kRows);
    EXPECT_EQ(writtenB, kRows);
    EXPECT_EQ(capture.Count("database busy"), 0u);
    EXPECT_EQ(capture.Count("", 3), 0u) << capture.Dump();
    // Asks the file itself, so rows counted by the threads but not stored would show.
    EXPECT_EQ(countWithTool(), std::to_string(2 * kRows));
    EXPECT_EQ(QueryWithTool(_file, "PRAGMA integrity_check"), "ok");
}

// A busy handler that reports it was called and waits on (for as long as the
// lock is held, up to a bound far past any real wait), as the pool's
// time-out would, but without a deadline the test could run into.
int reportAndWaitForTheLock(void* waited, int calls) {
    static_cast<Latch*>(waited)->Open();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Returning 1 makes SQLite try the lock again, and 0 makes it give up as busy. With at least 1
    // ms per call, 60000 calls last at least a minute.
    return calls < 60000 ? 1 : 0;
}

// Two units of work that each read and then write inside one transaction.
// Had the first only taken a read lock at its start, its write would need the
// lock the second already holds, and SQLite would fail it at once without
// ever calling the busy handler. A transaction takes the write lock when it
// begins instead: the second waits for the first to commit, then runs.
TEST_F(SqlitePool, TransactionsThatReadThenWriteCommitInTurn) {
    // The connections keep a pointer to this latch for their busy handler, so it is declared
    // outside the block and lives through the waits of both writers.
    Latch writerWaited;
    {
        // Both connections are borrowed at the same time; borrowing and returning them one by one
        // would give the same connection twice.
        sqlite3* first = _database->GetHandle();
        sqlite3* second = _database->GetHandle();
        ASSERT_TRUE(first && second);
        // A connection has one busy handler, so this call replaces the time-out set before.
        for (sqlite3* connection : {first, second})
            sqlite3_busy_handler(connection, reportAndWaitForTheLock, &writerWaited);
        // The pool hands out returned connections in order, so a gets the first and the thread's
        // handle the second, both with the new handler.
        ASSERT_TRUE(_database->ReleaseHandle(first));
        ASSERT_TRUE(_database->ReleaseHandle(second));
    }
    TraceCapture capture;
    DatabaseHandle a(*_database);
    ASSERT_TRUE(a.BeginTransaction());
    EXPECT_EQ(a.GetQueryCount("select count(*) from t"), 0);

    Latch bWrote;
    int bSaw = -1;
    bool bCommitted = false;
    std::thread b([&] {
        DatabaseHandle handle(*_database);
        // Blocks here, inside the busy handler, until A commits.
        bool ok = handle.BeginTransaction();
        bSaw = handle.GetQueryCount("select count(*) from t");
        for (int k = 100; k < 105; ++k) {
            char* sql = sqlite3_mprintf("insert into t values (%d, 'from b')", k);
            // Execute stands before ok so that the remaining inserts run even after a failure.
            ok = handle.Execute(sql, __LINE__, __FILE__) && ok;
            sqlite3_free(sql);
        }
        // Opened before the commit, so the main thread moves on even if B was not held up at its
        // begin. A's write would then meet B's lock and fail the test.
        bWrote.Open();
        bCommitted = ok && handle.CommitTransaction();
    });
    // B is either held up by A's transaction or has written its rows.
    EXPECT_TRUE(WaitUntil([&] { return writerWaited.IsOpen() || bWrote.IsOpen(); },
                          std::chrono::seconds(60)));
    // Expectations, not assertions, are used until the join: an early return would destroy a
    // joinable thread and terminate the program.
    EXPECT_TRUE(a.Execute("insert into t values (1, 'from a')", __LINE__, __FILE__));
    EXPECT_TRUE(a.CommitTransaction());
    // The join also makes bSaw and bCommitted, which B writes without a lock, readable here.
    b.join();

    EXPECT_TRUE(bCommitted);
    EXPECT_EQ(bSaw, 1);  // B's transaction began after A's had committed
    EXPECT_EQ(capture.Count("database busy"), 0u) << capture.Dump();
    EXPECT_EQ(QueryWithTool(_file, "select group_concat(k) from (select k from t order by k)"),
              "1,100,101,102,103,104");
}

TEST_F(SqlitePool, ALockHeldPastTheTimeOutFailsAsBusyAndIsTraced) {
    sqlite3* other = nullptr;  // another program's connection, outside the pool
    ASSERT_EQ(sqlite3_open(_file.c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, without waiting for a first write, so the insert below is
    // certain to find the file locked.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    TraceCapture capture;
    DatabaseHandle handle(*_database);
    const auto start = std::chrono::steady_clock::now();
    const int line = __LINE__ + 1;
    EXPECT_FALSE(handle.Execute("insert into t values (1, 'late')", line, __FILE__));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Checks a lower bound only, since a slow machine can lengthen the wait but not shorten it.
    EXPECT_GE(waited, std::chrono::seconds(2));  // it waited for the lock before giving up
    EXPECT_TRUE(capture.Contains(
        "Database Error: database busy (" + std::string(__FILE__) + ":" + std::to_string(line) + ")", 3))
        << capture.Dump();

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The same key goes in now, which shows that the handle recovered and that the timed-out
    // insert left no row 1 behind.
    EXPECT_TRUE(handle.Execute("insert into t values (1, 'late')", __LINE__, __FILE__));
}

}  // namespace
