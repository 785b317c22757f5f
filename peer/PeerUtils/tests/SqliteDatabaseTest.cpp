// The application database base: SCHEMA row, rebuilds, hooks. What lands on
// disk is read back with the sqlite3 command-line tool.

#include "ExpectAssertion.h"
#include "SqliteDatabase.h"
#include "TraceCapture.h"
#include "../../../Shared/VekOpt/tests/SqliteUtilsTestTools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using sqltest::FileExists;
using sqltest::QueryWithTool;
using sqltest::TempFolder;

// A database with one table of its own, whose hooks the tests steer.
class LibraryDatabase : public SqliteDatabase {
public:
    // Returned by NeedToResetDatabase; with true, even a file whose version and signature are in
    // order has to be rebuilt.
    bool resetRequested = false;
    bool postResult = true;
    // 0 after a successful start shows that an existing file was kept, 1 that the tables were
    // built exactly once.
    int tablesCreated = 0;
    std::vector<bool> postCalls;  // the is-new flag of each call
    // Stays -1 until NeedToResetDatabase runs, so comparing it with the stored date also proves
    // that the hook was called.
    int32_t creationDateSeen = -1;

protected:
    bool NeedToResetDatabase(DatabaseHandle&, int32_t creationDate) override {
        creationDateSeen = creationDate;
        return resetRequested;
    }
    bool PostInitializationProcessing(DatabaseHandle& handle, bool isNew) override {
        postCalls.push_back(isNew);
        // A handle without a connection fails the hook too, so every successful start also shows
        // that the handle passed in was connected.
        return handle.IsConnected() && postResult;
    }
    bool InitializeTables(DatabaseHandle& handle) override {
        ++tablesCreated;
        return handle.Execute("create table songs (id integer primary key, title text)", __LINE__, __FILE__);
    }
};

struct SchemaRow {
    // Fields the parse never reaches keep -1. They are 64 bits wide because an SQLite integer can
    // be, so no stored value is cut before it is compared.
    int64_t version = -1, signature = -1, creationDate = -1, maintenanceDate = -1;
};

// The tool separates columns with '|', so a row printed as 4|77|1000|1000 is read as number, bar,
// number and so on. The fields follow the column order of the table, since the query is a select
// *. The bars are checked because an error text or a short row would otherwise pass as a row of
// numbers.
SchemaRow schemaWithTool(const std::string& file) {
    SchemaRow row;
    std::istringstream fields(QueryWithTool(file, "select * from SCHEMA"));
    char bar1 = 0, bar2 = 0, bar3 = 0;
    fields >> row.version >> bar1 >> row.signature >> bar2 >> row.creationDate >> bar3 >> row.maintenanceDate;
    EXPECT_TRUE(bar1 == '|' && bar2 == '|' && bar3 == '|') << "unexpected SCHEMA output";
    return row;
}

// Google Test makes a new fixture object for each test, so tests do not share _folder; cases
// looped inside one test do share path().
class SqliteDatabaseFile : public ::testing::Test {
protected:
    std::string path() const { return _folder.File("Library.db"); }

    // Builds a file for `version` with one song in it; its signature.
    int64_t makeFile(int32_t version) {
        // Local on purpose: the handle and then the database are destroyed on return, before the
        // caller opens the same file again. The returned signature is read before that happens.
        LibraryDatabase database;
        EXPECT_TRUE(database.InitializeDatabase(VekFilePath(path()), version));
        DatabaseHandle handle(*database.GetDatabase());
        EXPECT_TRUE(handle.Execute("insert into songs (title) values ('Yesterday')", __LINE__, __FILE__));
        return database.GetDatabaseSignature();
    }

    TempFolder _folder;
};

TEST_F(SqliteDatabaseFile, ANewFileGetsTheSchemaRow) {
    TraceCapture capture;
    LibraryDatabase database;
    // Taken before the start, so that the creation date can be bounded from both sides: not before
    // this moment, and not after the clock reading made during the check.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4));
    EXPECT_TRUE(database.IsNewDatabase());
    // Comparing the whole vector checks the number of calls as well as the flag: a second call
    // would make it longer and fail.
    EXPECT_EQ(database.postCalls, std::vector<bool>{true});
    EXPECT_EQ(database.tablesCreated, 1);
    EXPECT_TRUE(capture.Contains("SqliteDatabase <" + path() + "> database initialized with SCHEMA 4", 1));

    const SchemaRow row = schemaWithTool(path());
    EXPECT_EQ(row.version, 4);
    EXPECT_NE(row.signature, 0);
    EXPECT_EQ(row.signature, database.GetDatabaseSignature());
    EXPECT_EQ(row.creationDate, row.maintenanceDate);
    EXPECT_GE(row.creationDate, before);
    EXPECT_LE(row.creationDate, std::time(nullptr));
    EXPECT_EQ(QueryWithTool(path(), "select count(*) from songs"), "0");
    // sqlite_master keeps the text of the CREATE statement, so spacing and column order count in
    // this comparison. A column added or moved also changes what schemaWithTool reads, as it
    // relies on that order.
    EXPECT_EQ(QueryWithTool(path(), "select sql from sqlite_master where name = 'SCHEMA'"),
              "CREATE TABLE SCHEMA ( SchemaVersion integer primary key not null, Signature integer, "
              "CreationDate integer, MaintenanceDate integer )");

    // CANONIZE is not built into SQLite, so the query works only on a connection where the
    // function has been registered. A true comparison yields 1 in SQLite, and that is the number
    // GetQueryCount hands back.
    DatabaseHandle handle(*database.GetDatabase());
    EXPECT_EQ(handle.GetQueryCount("select CANONIZE('The Beatles') = 'beatles'"), 1);
}

TEST_F(SqliteDatabaseFile, AFileOfTheRightVersionIsKept) {
    const int64_t signature = makeFile(4);
    // Read before the second start, so the expected values are what the file held and not
    // something that start may have written.
    const SchemaRow stored = schemaWithTool(path());
    LibraryDatabase database;
    ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4));
    EXPECT_FALSE(database.IsNewDatabase());
    EXPECT_EQ(database.GetDatabaseSignature(), signature);
    EXPECT_EQ(database.GetMaintenanceDate(), stored.maintenanceDate);
    EXPECT_EQ(database.creationDateSeen, stored.creationDate);
    EXPECT_EQ(database.postCalls, std::vector<bool>{false});
    // No table creation, and below it the song still there: together they show that the file was
    // opened and not rebuilt with the same version.
    EXPECT_EQ(database.tablesCreated, 0);
    EXPECT_EQ(QueryWithTool(path(), "select title from songs"), "Yesterday");
}

// Every way a file gets rebuilt: it comes back empty with a new signature,
// and nothing SQLite keeps beside a database survives.
TEST_F(SqliteDatabaseFile, FilesThatMustBeRebuiltAreReplaced) {
    ExpectAssertion expectedAssertion("<_stmt>");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool resetRequested;
    } cases[] = {
        {"another schema version", [this] { makeFile(3); }, false},
        {"subclass asks for a reset", [this] { makeFile(4); }, true},
        {"stored signature 0",
         [this] {
             // The version is right and no reset is asked for, so the zero signature alone has to
             // cause the rebuild.
             makeFile(4);
             QueryWithTool(path(), "update SCHEMA set Signature = 0");
         },
         false},
        {"empty SCHEMA table",
         [this] {
             // The table is there but has no row, so there is no version to compare; this must end
             // like a wrong version.
             makeFile(4);
             QueryWithTool(path(), "delete from SCHEMA");
         },
         false},
        {"a text file", [this] { std::ofstream(path()) << "not a database\n"; }, false},
    };
    // The cases share one path and run in order, so makeFile may meet the file of the case before.
    // The first case starts without a file; later, makeFile(4) opens the version 4 file that the
    // previous rebuild left and only adds a song to it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // What the tool prints for the old signature ("" or an error when there is none).
        const std::string oldSignature = sqltest::RunSqlite3(path(), "select Signature from SCHEMA").output;
        // Planted only after the old signature is read, because the tool would open the database
        // with these files beside it. SQLite finds a write-ahead log by name, so one left behind
        // would be matched with the new database.
        for (const char* suffix : {"-wal", "-shm"})
            std::ofstream(path() + suffix) << "stale";

        TraceCapture capture;
        LibraryDatabase database;
        database.resetRequested = c.resetRequested;
        ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4)) << capture.Dump();
        EXPECT_TRUE(capture.Contains("SqliteDatabase:  <" + path() + "> need to be unlinked", 1));
        EXPECT_TRUE(database.IsNewDatabase());
        EXPECT_EQ(database.postCalls, std::vector<bool>{true});

        const SchemaRow row = schemaWithTool(path());
        EXPECT_EQ(row.version, 4);
        EXPECT_NE(row.signature, 0);
        // The raw output of the tool ends its line with a newline. Without adding one here the
        // strings would differ even if the old signature had been used again, and the check would
        // prove nothing.
        EXPECT_NE(std::to_string(row.signature) + "\n", oldSignature);
        EXPECT_EQ(QueryWithTool(path(), "select count(*) from songs"), "0");
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            EXPECT_FALSE(FileExists(path() + suffix)) << suffix;
    }
}

TEST_F(SqliteDatabaseFile, AResetFailsWhenAFileBesideTheDatabaseCannotBeRemoved) {
    ExpectAssertion expectedAssertion("<_stmt>");
    // A journal or write-ahead log that cannot be opened already stops the
    // examination: the file cannot be read, so its version is unknown.
    const struct {
        const char* suffix;
        // True when the start gets as far as removing files and fails there; false when it already
        // fails on reading SCHEMA. It selects the expected message below.
        bool readable;
    } cases[] = {{"-journal", false}, {"-wal", false}, {"-shm", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        const std::string blocker = path() + c.suffix;
        // Version 3 against the 4 asked for below makes a replacement necessary, so the file
        // survives only because the start gives up. It has to be made before the blocking
        // directory exists, which would get in the way of this start as well.
        makeFile(3);
        struct stat before {};
        ASSERT_EQ(stat(path().c_str(), &before), 0);
        // A directory cannot be unlinked, not even by root.
        ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);

        TraceCapture capture;
        LibraryDatabase database;
        EXPECT_FALSE(database.InitializeDatabase(VekFilePath(path()), 4));
        const std::string failure = c.readable
                                        ? "SqliteDatabase init FAILURE: cannot unlink file <" + blocker + ">"
                                        : "SqliteDatabase <" + path() + "> INIT FAILURE: cannot read the SCHEMA table";
        EXPECT_TRUE(capture.Contains(failure, 3)) << capture.Dump();
        struct stat after {};
        ASSERT_EQ(stat(path().c_str(), &after), 0);  // the database goes last: it is still there
        // A stat by name would also succeed on a new file put in place of the old one; the inode
        // number is what ties the name to the same file.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(database.tablesCreated, 0);
        // Removed so that the next round, which uses the same database path, is blocked by its own
        // suffix only.
        ASSERT_EQ(rmdir(blocker.c_str()), 0);
    }
}

// A file of the right version that cannot be read just now (another
// connection holds it locked past the busy time-out) is not taken for a file
// without a schema: it is left alone, data and all.
TEST_F(SqliteDatabaseFile, AFileThatCannotBeReadIsNeverDeleted) {
    ExpectAssertion expectedAssertion("<_stmt>");
    makeFile(4);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &holder), SQLITE_OK);
    // EXCLUSIVE takes the lock at once instead of at the first write, and outside write-ahead mode
    // it keeps other connections from reading too. It is held until the ROLLBACK below, so the
    // whole start runs against a locked file.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct stat before {};
    ASSERT_EQ(stat(path().c_str(), &before), 0);

    TraceCapture capture;
    LibraryDatabase database;
    EXPECT_FALSE(database.InitializeDatabase(VekFilePath(path()), 4));
    EXPECT_FALSE(capture.Contains("need to be unlinked")) << capture.Dump();
    EXPECT_TRUE(capture.Contains("SqliteDatabase <" + path() + "> INIT FAILURE: cannot read the SCHEMA table", 3))
        << capture.Dump();
    EXPECT_EQ(database.tablesCreated, 0);
    struct stat after {};
    ASSERT_EQ(stat(path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // The lock has to go before the tool queries the file, or the tool would be shut out just as
    // the database object was.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(QueryWithTool(path(), "select title from songs"), "Yesterday");
    // Once the lock is gone the same file opens as it is.
    ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4)) << capture.Dump();
    // The same object is used again after its failed start, so this also shows that such a failure
    // does not bar a later try.
    EXPECT_FALSE(database.IsNewDatabase());
}

// A database with two tables whose building can be made to stop after the
// first: the process dies (a power cut, a kill at first start) or
// InitializeTables gives up.
class TwoTableDatabase : public SqliteDatabase {
public:
    enum class Stop { Never, ProcessDies, TablesFail };
    Stop stop = Stop::Never;

protected:
    // Both stops come after songs and before albums, so the building is cut at the same point.
    // SIGKILL cannot be caught, so no destructor or rollback runs in that process, while
    // TablesFail goes back through the base class in the normal way.
    bool InitializeTables(DatabaseHandle& handle) override {
        if (!handle.Execute("create table songs (id integer primary key, title text)", __LINE__, __FILE__))
            return false;
        if (stop == Stop::ProcessDies)
            raise(SIGKILL);
        if (stop == Stop::TablesFail)
            return false;
        return handle.Execute("create table albums (id integer primary key, name text)", __LINE__, __FILE__);
    }
};

// The wait status of a child process that ran `body`.
template <typename Body>
int statusOfChild(Body body) {
    // The body runs in a child because a SIGKILL in the test process would end the whole test run.
    // _exit keeps the child from returning into the remaining tests and from flushing output
    // buffers copied from the parent.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}

// A first start that stops half-way leaves no file that a later start takes
// for a finished one: the next start builds the file anew, with every table.
TEST_F(SqliteDatabaseFile, AFirstStartThatStopsHalfWayIsBuiltAgain) {
    ExpectAssertion expectedAssertion("<_stmt>");  // examining a file without SCHEMA
    const struct {
        const char* name;
        TwoTableDatabase::Stop stop;
        bool killed;
    } cases[] = {
        {"the process dies", TwoTableDatabase::Stop::ProcessDies, true},
        {"InitializeTables fails", TwoTableDatabase::Stop::TablesFail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One file for each case, so the second does not start from the finished database of the
        // first.
        const std::string file = _folder.File(std::string(c.killed ? "killed" : "failed") + ".db");
        const int status = statusOfChild([&] {
            TwoTableDatabase first;
            first.stop = c.stop;
            // Turned round on purpose: exit status 0 means that the start failed, as the second
            // case requires, and 1 that it succeeded against expectation.
            return first.InitializeDatabase(VekFilePath(file), 4) ? 1 : 0;
        });
        // Confirms that the child stopped in the intended way; if it had finished normally, the
        // second start would prove nothing about half-built files.
        if (c.killed)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        TraceCapture capture;
        TwoTableDatabase next;
        ASSERT_TRUE(next.InitializeDatabase(VekFilePath(file), 4)) << capture.Dump();
        EXPECT_TRUE(next.IsNewDatabase());
        // SQLite orders text by byte value by default, so the upper-case SCHEMA comes before
        // albums and songs.
        EXPECT_EQ(QueryWithTool(file, "select name from sqlite_master where type = 'table' order by name"),
                  "SCHEMA\nalbums\nsongs");
        EXPECT_EQ(schemaWithTool(file).signature, next.GetDatabaseSignature());
    }
}

TEST_F(SqliteDatabaseFile, ASecondInitializationChangesNothing) {
    LibraryDatabase database;
    ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4));
    const int32_t signature = database.GetDatabaseSignature();
    TraceCapture capture;
    // Path and version both differ from the first call, so any part of it that took effect would
    // show: a second file, another signature or another table creation. The call still reports
    // success.
    EXPECT_TRUE(database.InitializeDatabase(VekFilePath(_folder.File("Other.db")), 5));
    EXPECT_TRUE(capture.Contains("SqliteDatabase: InitializeDatabase() invoked more than once", 2));
    EXPECT_FALSE(FileExists(_folder.File("Other.db")));
    EXPECT_EQ(database.GetDatabaseSignature(), signature);
    EXPECT_EQ(database.tablesCreated, 1);
}

TEST_F(SqliteDatabaseFile, FailuresOfInitialization) {
    ExpectAssertion expectedAssertion("<false>");
    TraceCapture capture;
    SqliteDatabase base;  // has no tables of its own
    EXPECT_FALSE(base.InitializeDatabase(VekFilePath(path()), 4));
    EXPECT_TRUE(capture.Contains("SqliteDatabase <" + path() + "> INIT FAILURE: InitializeTables() failed", 3));

    SqliteDatabase unnamed;
    EXPECT_FALSE(unnamed.InitializeDatabase(VekFilePath(), 4));
    EXPECT_TRUE(capture.Contains("SqliteDatabase init FAILURE: database file specification is empty", 3));

    // SQLite creates a missing database file but not a missing folder, so the connection cannot be
    // opened.
    const std::string unreachable = _folder.File("missing-folder/Library.db");
    LibraryDatabase nowhere;
    EXPECT_FALSE(nowhere.InitializeDatabase(VekFilePath(unreachable), 4));
    EXPECT_TRUE(capture.Contains("SqliteDatabase <" + unreachable + "> INIT FAILURE: cannot not connected - exiting", 3));
}

TEST_F(SqliteDatabaseFile, AFailedPostProcessingCanBeRetried) {
    LibraryDatabase database;
    database.postResult = false;
    TraceCapture capture;
    EXPECT_FALSE(database.InitializeDatabase(VekFilePath(path()), 4));
    EXPECT_TRUE(capture.Contains(
        "SqliteDatabase <" + path() + "> INIT FAILURE: PostInitializationProcessing() failed", 3));
    database.postResult = true;
    ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4));
    // The first start built the file before its hook failed, so the retry finds a finished
    // database: the hook runs again, this time with false.
    EXPECT_EQ(database.postCalls, (std::vector<bool>{true, false}));
    EXPECT_NE(database.GetDatabase(), nullptr);
}

TEST_F(SqliteDatabaseFile, GettersBeforeInitializationAreWatched) {
    ExpectAssertion expected1("<_isInitialized>");
    ExpectAssertion expected2("<_database.get()>");
    ExpectAssertion expected3("<_isBaseInitialized>");
    TraceCapture capture;
    LibraryDatabase database;
    // One call trips two assertions, for the flag and for the pointer, and still returns null
    // instead of stopping the test.
    EXPECT_EQ(database.GetDatabase(), nullptr);
    EXPECT_TRUE(capture.Contains("Assertion failure <_isInitialized>", 3));
    EXPECT_TRUE(capture.Contains("Assertion failure <_database.get()>", 3));
    database.IsNewDatabase();
    database.GetDatabaseSignature();
    database.GetMaintenanceDate();
    // Three getters, one assertion each, make three; the earlier GetDatabase call adds none of
    // this kind.
    EXPECT_EQ(capture.Count("Assertion failure <_isBaseInitialized>", 3), 3u);
}

TEST_F(SqliteDatabaseFile, SignatureAndMaintenanceDateAreStored) {
    LibraryDatabase database;
    ASSERT_TRUE(database.InitializeDatabase(VekFilePath(path()), 4));
    // Set far into the past from outside. The test runs within a second or so, so the date written
    // at creation might equal the new one and an update would not be seen.
    QueryWithTool(path(), "update SCHEMA set MaintenanceDate = 1000");
    DatabaseHandle handle(*database.GetDatabase());

    const int32_t first = database.GetDatabaseSignature();
    ASSERT_TRUE(database.RenewDatabaseSignature(handle));
    EXPECT_NE(database.GetDatabaseSignature(), first);
    // Memory and file are compared after each change, as a setter that updated only one of them
    // would pass a check of the getter alone.
    EXPECT_EQ(schemaWithTool(path()).signature, database.GetDatabaseSignature());

    ASSERT_TRUE(database.SetMaintenanceDate(handle));
    EXPECT_GT(database.GetMaintenanceDate(), 1000);
    EXPECT_EQ(schemaWithTool(path()).maintenanceDate, database.GetMaintenanceDate());
}

}  // namespace
