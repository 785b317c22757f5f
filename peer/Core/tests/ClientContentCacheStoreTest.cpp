/*
 * Checks how the cache's rows and size counts follow from the requests it gets, one at a time and
 * on the test's own thread. A test opens the cache, passes requests through Store, which queues
 * and then drains them, and reads the resulting rows from the file with Sql. Raw music has to grow
 * from byte 0, photos may start elsewhere, and transfers of unknown size keep FileSize -1 until a
 * close confirms them or an abort removes them. A second Open within a test acts as a restart on
 * the same file.
 */
#include "ClientContentCacheTestSupport.h"

#include <vector>

using namespace contentcachetest;

namespace {

// The inner select sorts before group_concat joins, giving text such as "0+1000 1000+1000". With
// no rows the result is NULL, which the first raw step expects as empty text.
std::string Segments(const char* table) {
    return std::string("select group_concat(Offset || '+' || Size, ' ') from (select Offset, Size from ") + table +
           " order by Offset)";
}

}  // namespace

TEST_F(ContentCacheTest, TheFileCarriesTheSchemaVersionTablesAndIndexes) {
    Open();
    EXPECT_EQ(Sql("select SchemaVersion from SCHEMA"), "4611");
    EXPECT_EQ(Sql("select group_concat(name, ' ') from (select name from sqlite_master where type = 'table' and "
                  "name != 'SCHEMA' order by name)"),
              "PEERS PHOTOCACHE SEGMENTS TFSEGMENTS");
    // SQLite keeps a null sql for the indexes it creates itself for keys, so this condition leaves
    // just the explicitly created ones.
    EXPECT_EQ(Sql("select group_concat(name, ' ') from (select name from sqlite_master where type = 'index' and "
                  "sql is not null order by name)"),
              "PHOTOCACHE_PEERID_REMOTEID_WIDTH_HEIGHT_INDEX SEGMENTS_PEERID_REMOTEID_INDEX "
              "TFSEGMENTS_PEERID_REMOTEID_INDEX");
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC), 0u);
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_PHOTO), 0u);
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_VIDEO), 0u);
}

// Raw music grows one gap-free run from byte 0; each row is a write in turn
// and the run it leaves.
TEST_F(ContentCacheTest, RawWritesGrowOneRunFromByteZero) {
    struct Step {
        uint32_t offset, size;
        const char* run;
    };
    // The steps share one file, so their order matters: each run is the result of the writes
    // before it. The write of [1500, 2500) meets a run ending at 2000, so its first 500 bytes are
    // dropped and 2000+500 is added.
    const std::vector<Step> steps = {
        {100, 50, ""},                     // not from byte 0: non-consecutive
        {0, 1000, "0+1000"},               // from byte 0
        {1000, 1000, "0+1000 1000+1000"},  // consecutive
        {0, 1000, "0+1000 1000+1000"},     // fully contained
        {1000, 1000, "0+1000 1000+1000"},  // fully contained
        {500, 200, "0+1000 1000+1000"},    // inside the first segment
        {1500, 1000, "0+1000 1000+1000 2000+500"},  // inside the last, beyond its end: trimmed
        {3000, 100, "0+1000 1000+1000 2000+500"},   // a gap: non-consecutive
    };
    Open();
    for (const Step& step : steps) {
        // Store's result only tells whether the queue took the request; a write that leaves no row
        // shows up in the query alone.
        Store(Raw(11, step.offset, step.size));
        EXPECT_EQ(Sql(Segments("SEGMENTS")), step.run) << step.offset << "+" << step.size;
    }
    // The trimmed segment holds the bytes of its own place in the file.
    EXPECT_EQ(Sql("select hex(substr(Data, 1, 2)) from SEGMENTS where Offset = 2000"),
              Sql("select hex(substr(Data, 501, 2)) from SEGMENTS where Offset = 1000"));
    // The clock is pinned, so the dates can be compared exactly. FileSize is the size of the whole
    // file, not of the run stored so far.
    EXPECT_EQ(Sql("select count(*) from SEGMENTS where FileSize = 100000 and DateAdded = " + std::to_string(_now) +
                  " and DateUsed = DateAdded"),
              "3");
    // Usage counts the stored 1000 + 1000 + 500 bytes, which integer division makes 2 KB, and not
    // the FileSize of 100000.
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC), 2500u / 1024);
}

// Unlike raw music, a photo may begin at any offset and leave gaps. A new write gives way at its
// ends to stored segments, but replaces one that lies wholly inside it.
TEST_F(ContentCacheTest, PhotoWritesAreTrimmedAndReplaceInnerSegments) {
    Open();
    Store(Photo(5, 1000, 1000));
    Store(Photo(5, 1500, 1000));  // overlaps the end of [1000, 2000): starts at 2000
    EXPECT_EQ(Sql(Segments("PHOTOCACHE")), "1000+1000 2000+500");
    Store(Photo(5, 500, 1000));  // overlaps the start of [1000, 2000): ends at 1000
    EXPECT_EQ(Sql(Segments("PHOTOCACHE")), "500+500 1000+1000 2000+500");
    Store(Photo(5, 4000, 100));
    // [3000, 5000) starts after the stored end at 2500, so it is kept whole and only the 100-byte
    // segment inside it is removed.
    Store(Photo(5, 3000, 2000));  // holds [4000, 4100): it goes after the insert
    EXPECT_EQ(Sql(Segments("PHOTOCACHE")), "500+500 1000+1000 2000+500 3000+2000");
    Store(Photo(5, 1200, 100));  // inside a stored segment
    EXPECT_EQ(Sql("select count(*) from PHOTOCACHE"), "4");
}

TEST_F(ContentCacheTest, TranscodedTransfersAreConfirmedAbortedOrRemovedAtTheNextStart) {
    Open();
    for (uint32_t remoteId : {21u, 22u, 23u}) {
        Store(Transcoded(remoteId, 0, 4096));
        Store(Transcoded(remoteId, 4096, 4096));
    }
    // Three transfers of two blocks each give six rows, with -1 marking a size that is not yet
    // confirmed.
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS where FileSize = -1"), "6");
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC), 24u);  // unconfirmed rows count by their bytes
    // The size in a close is the file's final size. It is written to both rows of 21, even though
    // they hold 8192 bytes between them.
    Store(Transcoded(21, 0, 9000, CACHE_WRITE_REQUEST_CLOSE));
    Store(Transcoded(22, 0, 0, CACHE_WRITE_REQUEST_ABORT));
    EXPECT_EQ(Sql("select group_concat(RemoteId || ':' || FileSize, ' ') from TFSEGMENTS order by Id"),
              "21:9000 21:9000 23:-1 23:-1");
    // File 21 adds 9000 / 1024 = 8 KB and the two open blocks of 23 add 8 KB, so 16 is expected;
    // the aborted 22 adds nothing.
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_MUSIC), 9000u / 1024 + 8u);
    Open();  // a new run
    // Initialize removed the rows of 23, whose transfer was neither closed nor aborted before the
    // restart.
    EXPECT_EQ(Sql("select group_concat(RemoteId, ' ') from TFSEGMENTS"), "21 21");
}

// A block of a transfer that needs confirmation cannot be stored (here a
// trigger in the real file refuses it, as a full disk would): the blocks
// after it are not kept either, and the transfer's close removes what it
// had instead of confirming a file with a hole. Other transfers are untouched.
TEST_F(ContentCacheTest, ATransferThatLostABlockIsAbortedAtItsClose) {
    Open();
    // Creating triggers prints nothing, so the final select gives the tool a result that shows the
    // whole script ran.
    ASSERT_EQ(Sql("create trigger refuse_tf before insert on TFSEGMENTS when new.RemoteId = 21 and new.Offset = 4096 "
                  "begin select raise(abort, 'no room'); end; "
                  "create trigger refuse_photo before insert on PHOTOCACHE when new.RemoteId = 31 and new.Offset = 2048 "
                  "begin select raise(abort, 'no room'); end; select 'made';"),
              "made");
    // The trigger refuses only offset 4096 of file 21. The block at 8192 would pass it, so its
    // absence comes from the cache remembering the loss. File 22 goes through the same calls as a
    // control.
    for (uint32_t remoteId : {21u, 22u}) {
        Store(Transcoded(remoteId, 0, 4096));
        Store(Transcoded(remoteId, 4096, 4096));
        Store(Transcoded(remoteId, 8192, 4096));
        Store(Transcoded(remoteId, 0, 12288, CACHE_WRITE_REQUEST_CLOSE));
    }
    EXPECT_EQ(Sql("select group_concat(RemoteId || ':' || FileSize || ':' || Offset, ' ') from TFSEGMENTS"),
              "22:12288:0 22:12288:4096 22:12288:8192");
    for (uint32_t remoteId : {31u, 32u}) {
        // Photos normally carry their size, so -1 is passed here to make these rows wait for a
        // close.
        Store(Photo(remoteId, 0, 2048, CACHE_WRITE_REQUEST_INSERT, static_cast<uint32_t>(-1)));
        Store(Photo(remoteId, 2048, 2048, CACHE_WRITE_REQUEST_INSERT, static_cast<uint32_t>(-1)));
        Store(Photo(remoteId, 4096, 1024, CACHE_WRITE_REQUEST_INSERT, static_cast<uint32_t>(-1)));
        Store(Photo(remoteId, 0, 5120, CACHE_WRITE_REQUEST_CLOSE));
    }
    EXPECT_EQ(Sql("select group_concat(RemoteId || ':' || FileSize || ':' || Offset, ' ') from PHOTOCACHE"),
              "32:5120:0 32:5120:2048 32:5120:4096");
    // A later transfer of the same file starts afresh.
    Store(Transcoded(21, 0, 4096));
    // The trigger is still in place but does not match offset 0, so this close succeeds only if
    // the earlier loss has been forgotten.
    Store(Transcoded(21, 0, 4096, CACHE_WRITE_REQUEST_CLOSE));
    EXPECT_EQ(Sql("select count(*) from TFSEGMENTS where RemoteId = 21 and FileSize = 4096"), "1");
}

TEST_F(ContentCacheTest, PhotoTransfersAreConfirmedOrAborted) {
    Open();
    Store(Photo(31, 0, 2048, CACHE_WRITE_REQUEST_INSERT, static_cast<uint32_t>(-1)));
    Store(Photo(32, 0, 2048, CACHE_WRITE_REQUEST_INSERT, static_cast<uint32_t>(-1)));
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_PHOTO), 4u);
    Store(Photo(31, 0, 3072, CACHE_WRITE_REQUEST_CLOSE));
    Store(Photo(32, 0, 0, CACHE_WRITE_REQUEST_ABORT));
    EXPECT_EQ(Sql("select group_concat(RemoteId || ':' || FileSize, ' ') from PHOTOCACHE"), "31:3072");
    // A confirmed photo counts by its FileSize: 3072 / 1024 = 3 KB, although only 2048 bytes of it
    // are stored.
    EXPECT_EQ(_cache->GetCacheKBytes(XMEDIA_TYPE_PHOTO), 3u);
}

// Raw rows carry their real file size from the insert on, so there is nothing for a close to
// confirm. The close and the abort each raise one assertion and leave the row as it was.
TEST_F(ContentCacheTest, ClosingOrAbortingRawMusicChangesNothing) {
    Open();
    Store(Raw(11, 0, 1000));
    {
        ExpectAssertion expected("raw music transfer");
        Store(Raw(11, 0, 1000, 100000, CACHE_WRITE_REQUEST_CLOSE));
        Store(Raw(11, 0, 0, 100000, CACHE_WRITE_REQUEST_ABORT));
        EXPECT_EQ(expected.Seen(), 2u);
    }
    EXPECT_EQ(Sql("select group_concat(Offset || '+' || Size || ':' || FileSize) from SEGMENTS"), "0+1000:100000");
}

TEST_F(ContentCacheTest, ASignatureChangeEmptiesTheFriendsStores) {
    Open();
    // An unknown friend also returns true. The signature has to be recorded before the stores are
    // filled, so that the later change from 5 to 6 has something to differ from.
    EXPECT_TRUE(_cache->UpdatePeerDatabaseSignature(kPeer, 5));  // unknown friend: recorded
    EXPECT_EQ(Sql("select group_concat(PeerId || ':' || DatabaseSignature) from PEERS"), "7:5");
    Store(Raw(11, 0, 100));
    Store(Transcoded(12, 0, 100));
    Store(Photo(13, 0, 100));
    EXPECT_TRUE(_cache->UpdatePeerDatabaseSignature(kPeer, 5));  // unchanged: nothing happens
    EXPECT_EQ(Sql("select (select count(*) from SEGMENTS) + (select count(*) from TFSEGMENTS) + "
                  "(select count(*) from PHOTOCACHE)"),
              "3");
    EXPECT_TRUE(_cache->UpdatePeerDatabaseSignature(kPeer, 6));
    EXPECT_EQ(Sql("select (select count(*) from SEGMENTS) + (select count(*) from TFSEGMENTS) + "
                  "(select count(*) from PHOTOCACHE)"),
              "0");
    // The friend's row is updated in place; a second row would show as another pair in the joined
    // text.
    EXPECT_EQ(Sql("select group_concat(PeerId || ':' || DatabaseSignature) from PEERS"), "7:6");
}

TEST_F(ContentCacheTest, DeletionsTakeTheListedFilesOrTheWholeFriend) {
    Open();
    for (uint32_t remoteId : {1u, 2u, 3u}) {
        Store(Raw(remoteId, 0, 100));
        Store(Transcoded(remoteId, 0, 100));
        Store(Photo(remoteId, 0, 100));
    }
    const std::string count = "select (select count(*) from SEGMENTS) || ' ' || (select count(*) from TFSEGMENTS) "
                              "|| ' ' || (select count(*) from PHOTOCACHE)";
    // An empty list deletes nothing. Only the call without a list, further down, takes the whole
    // friend.
    _cache->DeleteFromCache(kPeer, {});
    EXPECT_EQ(Sql(count), "3 3 3");
    // Remote ids belong to a friend, so ids 1 and 2 of friend 8 do not touch those of friend 7.
    _cache->DeleteFromCache(kPeer + 1, {1, 2});
    EXPECT_EQ(Sql(count), "3 3 3");
    _cache->DeleteFromCache(kPeer, {1, 3});
    EXPECT_EQ(Sql(count), "1 1 1");
    EXPECT_TRUE(_cache->DeleteFromCache(kPeer));
    EXPECT_EQ(Sql(count), "0 0 0");
}

TEST_F(ContentCacheTest, ALimitOfZeroResetsTheFileAtStart) {
    Open();
    Store(Raw(11, 0, 100));
    Open(0);
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "0");
    // A limit of zero empties the file at the start but does not stop later writes: this row is
    // stored and outlives the next start with a limit of 256.
    Store(Raw(11, 0, 100));
    Open(256);
    EXPECT_EQ(Sql("select count(*) from SEGMENTS"), "1");
}

TEST_F(ContentCacheTest, CallsBeforeInitializationAreRefused) {
    ClientContentCache cache(_manager, _owner, VekFilePath(_folder.Path()), 256);
    EXPECT_FALSE(cache.DeleteFromCache(kPeer));
    EXPECT_FALSE(cache.UpdatePeerDatabaseSignature(kPeer, 1));
    // Created after the two refused calls, so the single assertion counted comes from
    // GetCacheKBytes, which also returns 0.
    ExpectAssertion expected("IsInitialized()");
    EXPECT_EQ(cache.GetCacheKBytes(XMEDIA_TYPE_MUSIC), 0u);
    EXPECT_EQ(expected.Seen(), 1u);
}
