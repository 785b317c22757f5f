// Fuzz entry point: the values a photo library's database (another program's
// SQLite file) holds for one photo, read by the importer's own queries into
// a photo record. The input gives each value the importer reads its type
// (none, an integer, a real number of any bits, a text, a blob) and its
// bytes: the caption, comments, date, camera, GPS position, the event's and
// the place's names and positions, both images' sizes, rotations and paths,
// and a keyword. The database is one file in a private folder made for the
// run, its tables those the importer names; the SQLite file format itself
// is SQLite's own.
//
// A record's position is none (-1) or within 180 degrees.
//
// Built into the regression test of the normal test run, and into a libFuzzer
// binary with HALVANE_LIBFUZZER (clang only).

#include "FuzzInvariant.h"
#include "FuzzScratch.h"
#include "IPhotoLibrarySchema.h"
#include "IPhotoSqlImporter.h"
#include "IPhotoSqlImporterQueries.h"
#include "SqliteUtils.h"
#include "XFile.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

[[noreturn]] void fail(const char* what) { FuzzInvariantBroken("photo library rows", what, gData, gSize); }

// The importer's record making, open to this entry point.
struct RowReader : IPhotoSqlImporter {
    using IPhotoSqlImporter::makeRecord;
};

// One value as the input gives it; unbound parameters read as NULL.
struct Value {
    enum Kind { kNull, kInteger, kReal, kText, kBlob } kind = kNull;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    Value Next() {
        Value value;
        if (_at >= _size)
            return value;
        value.kind = static_cast<Value::Kind>(_data[_at++] % 5);
        switch (value.kind) {
        case Value::kInteger:
            std::memcpy(&value.integer, take(8).data(), 8);
            break;
        case Value::kReal:
            std::memcpy(&value.real, take(8).data(), 8);
            break;
        case Value::kText:
        case Value::kBlob: {
            const size_t length = _at < _size ? _data[_at++] : 0;
            value.bytes = take(length);
            // A text is bound up to its first zero byte.
            if (value.kind == Value::kText)
                value.bytes = value.bytes.c_str();
            break;
        }
        case Value::kNull:
            break;
        }
        return value;
    }

private:
    std::string take(size_t count) {
        std::string piece(count, '\0');
        const size_t available = std::min(count, _size - _at);
        std::memcpy(&piece[0], _data + _at, available);
        _at += available;
        return piece;
    }
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

// Inserts one row with the statement's parameters taken from the input.
void insert(DatabaseHandle& handle, const char* sql, int parameters, Input& in) {
    std::vector<Value> values;
    for (int i = 0; i < parameters; ++i)
        values.push_back(in.Next());
    DatabaseStatement statement(handle, sql);
    if (!statement.IsPrepared())
        fail("an insert of the library's tables does not prepare");
    for (int i = 0; i < parameters; ++i) {
        const Value& value = values[static_cast<size_t>(i)];
        switch (value.kind) {
        case Value::kInteger:
            statement.BindInteger64(i + 1, value.integer);
            break;
        case Value::kReal:
            statement.BindDouble(i + 1, value.real);
            break;
        case Value::kText:
            statement.BindString(i + 1, value.bytes.c_str());
            break;
        case Value::kBlob:
            statement.BindBlob(i + 1, value.bytes.data(), static_cast<int>(value.bytes.size()));
            break;
        case Value::kNull:
            break;
        }
    }
    if (!statement.Execute())
        fail("an insert of the library's tables failed");
}

// The library's database in a folder of the run's own, its tables made once,
// and the importer's views on the one connection that reads it.
class Library {
public:
    Library() {
        const std::string file = _folder.File(iphotosql::kMainDatabaseName);
        _database = std::make_unique<Database>(VekFilePath(file));
        _handle = std::make_unique<DatabaseHandle>(*_database);
        if (!_handle->IsConnected())
            fail("the library's database does not open");
        std::string schema = photolib::kMainSchema;
        for (size_t from = 0; from < schema.size();) {
            const size_t end = schema.find(';', from);
            const std::string one = schema.substr(from, end - from);
            if (!one.empty() && !_handle->Execute(one.c_str()))
                fail("the library's tables cannot be made");
            from = end == std::string::npos ? schema.size() : end + 1;
        }
        for (const char* sql : {"PRAGMA journal_mode=OFF", "PRAGMA synchronous=OFF", iphotosql::kKeywordViewSql,
                                iphotosql::kFileViewSql})
            _handle->Execute(sql);
    }
    ~Library() {
        _handle.reset();
        _database.reset();
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    DatabaseHandle& Handle() { return *_handle; }

private:
    FuzzScratch _folder{"photo-rows-fuzz"};
    std::unique_ptr<Database> _database;
    std::unique_ptr<DatabaseHandle> _handle;
};

bool withinDegrees(int32_t microDegrees) { return microDegrees >= -180000000 && microDegrees <= 180000000; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library library;
    gData = data;
    gSize = size;
    DatabaseHandle& handle = library.Handle();
    // One transaction per input: the library's file is written once.
    handle.BeginTransaction();
    for (const char* table : {"sqPhotoInfo", "SqFileImage", "SqFileInfo", "SqEvent", "SqUserPlace",
                              "KeywordsPhotosJoin", "SqKeyword"})
        handle.Execute(("delete from " + std::string(table)).c_str());
    Input in(data, size);
    // caption, comments, photoDate, cameraModel, gpsLatitude, gpsLongitude
    insert(handle, "insert into sqPhotoInfo values (1, 1, 1, 0, 1, 1, ?, ?, ?, ?, ?, ?)", 6, in);
    insert(handle, "insert into SqEvent values (1, ?, ?, ?)", 3, in);
    insert(handle, "insert into SqUserPlace values (1, ?, ?, ?, ?)", 4, in);
    insert(handle, "insert into SqFileInfo values (1, ?), (2, ?)", 2, in);
    insert(handle, "insert into SqFileImage values (1, 1, 6, ?, ?, ?, 1), (2, 1, 5, ?, ?, ?, 2)", 6, in);
    insert(handle, "insert into SqKeyword values (1, ?)", 1, in);
    handle.Execute("insert into KeywordsPhotosJoin values (1, 1)");
    handle.CommitTransaction();

    struct stat status {};
    DatabaseQuery rows(handle, iphotosql::kPhotosSql);
    int count = 0;
    while (rows.NextRow()) {
        ++count;
        const std::unique_ptr<XFile> record(RowReader::makeRecord(rows, "/library/Masters/photo.jpg", status,
                                                                  FILETYPE_JPEG));
        if (!record || !record->photo)
            fail("a row made no photo record");
        const XPhoto& photo = *record->Photo();
        if (!withinDegrees(photo.latitude) || !withinDegrees(photo.longitude))
            fail("a position beyond 180 degrees");
    }
    if (count != 1)
        fail("the photo was not read exactly once");
    return 0;
}
