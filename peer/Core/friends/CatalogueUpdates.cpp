// Keeping friends' catalogues current: the pass that asks lagging friends
// for their changes, and the application of the deltas they send, one
// transaction per delta so that a revision is either wholly cached or not
// at all.

#include "CatalogueUpdates.h"

#include "CatalogueBrowse.h"
#include "ClientContentCache.h"
#include "ClientDatabaseMediaRows.h"
#include "ClientDatabaseSql.h"
#include "FriendLinkRequests.h"
#include "FriendSources.h"
#include "SqliteFormat.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Whole seconds, and the test in applyDelta is strict: a delta that took 3999 ms counts as 3 and
// stays quiet, one of 4000 ms is traced as slow.
constexpr uint32_t kSlowDeltaSeconds = 3;

// The sizes of a delta's six lists, in the order they are traced.
struct DeltaCounts {
    // A list that is absent and one that is empty both count 0, so a count above 0 also proves
    // that the list may be dereferenced; ReceiveXFileSetDelta relies on this for the deleted
    // files.
    explicit DeltaCounts(const XFileSetDelta& delta)
        : addedFiles(sizeOf(delta.addedFiles)),
          deletedFiles(sizeOf(delta.deletedFileIds)),
          addedLists(sizeOf(delta.addedPlaylists)),
          deletedLists(sizeOf(delta.deletedPlaylistIds)),
          addedItems(sizeOf(delta.addedPlaylistItems)),
          deletedItems(sizeOf(delta.deletedPlaylistItemIds)) {}
    template <class List>
    static int sizeOf(const List& list) {
        return list ? static_cast<int>(list->size()) : 0;
    }
    int addedFiles;
    int deletedFiles;
    int addedLists;
    int deletedLists;
    int addedItems;
    int deletedItems;
};

// The friend's and the file's numbers as the tables hold them (their 32 bits, signed).
int32_t stored(uint32_t value) { return static_cast<int32_t>(value); }

// A format that yields no text gives an empty string, because a std::string must not be built from
// a null pointer.
std::string text(const SqlFormat& sql) { return sql.Text() ? sql.Text() : ""; }

// Runs a prepared statement (made from a format with "%d" values) once per
// id, bound to its one parameter.
bool updateEachId(DatabaseHandle& handle, const std::vector<uint32_t>& ids, const char* failure, const char* format,
                  int32_t revision, uint32_t peerId) {
    // The revision and the friend's id are written into the SQL once, in that order, while the "?"
    // stays open for the id that changes with each round.
    const SqlFormat sql(format, revision, stored(peerId));
    DatabaseStatement statement(handle, sql.Text() ? sql.Text() : "");
    bool done = statement.IsPrepared();
    // The first failure ends the loop through `done`, leaving the earlier ids updated; the caller
    // has to give up its transaction then. Each round resets the statement because SQLite takes no
    // new binding on a statement that has run and was not reset.
    for (size_t index = 0; done && index < ids.size(); ++index) {
        done = statement.BindInteger(1, stored(ids[index])) && statement.Execute(__LINE__, __FILE__) &&
               statement.Reset();
    }
    if (!done)
        VEK_ERROR("%s", failure);
    return done;
}

}  // namespace

// The content cache comes as a getter, not a pointer, because ClientCache creates it only in
// Initialize, long after this object. That getter locks the same mutex this class is given, and a
// std::mutex is not recursive, so it must not be called while the mutex is held. The friends,
// links and sources are held by reference and must outlive this object.
CatalogueUpdates::CatalogueUpdates(SqliteDatabase& database, const Processor& owner, std::mutex& mutex,
                                   FileChanges& fileChanges, FriendList& friends, FriendLinkRequests& links,
                                   FriendSources& sources, FriendList::ContentCacheGetter contentCache,
                                   std::function<void()> passDue)
    : ClientCacheAccess(database, owner, mutex, fileChanges),
      _friends(friends),
      _clientProcessorManager(links),
      _sources(sources),
      _contentCache(std::move(contentCache)),
      _passDue(std::move(passDue)),
      _localPeer(friends.LocalPeer()),
      _peerOnlineThreshold(friends.PeerOnlineThreshold()) {}

// Works in two steps: the lagging friends are read into a list under the mutex, then each is asked
// with the mutex released, since the answer is applied under that same mutex. The mutex is taken
// again briefly per friend to stamp the request.
void CatalogueUpdates::requestDatabaseUpdates() {
    struct Candidate {
        PeerWithState peer;
        int32_t id;
        unsigned revision;
        unsigned revisionAtFirstDelta;
    };
    const int maxRequests = _clientProcessorManager.GetMaxClientProcessors();
    std::vector<Candidate> candidates;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!IsInitialized())
            return;
        const int32_t at = now();
        DatabaseHandle handle(*GetDatabase());
        // A friend lags when its signature or revision differs from the advertised one, or when
        // its last delta announced more. It counts as online while its last sighting plus the
        // threshold lies ahead of now: seen at 1000 with a threshold of 90, it is listed up to
        // 1089 and no longer at 1090. The LIMIT counts before the retry test below, so a pass may
        // ask fewer friends than the maximum.
        const SqlFormat sql(
            "select Id, Name, Location, DatabaseRevision, DatabaseRevisionAtFirstDelta, DateLastUpdate, "
            "DateLastUpdateRequest, MediaTypes from PEERS where ( DatabaseSignature != AdvertisedDatabaseSignature "
            "or   DatabaseRevision != AdvertisedDatabaseRevision or   NeedMoreDelta != 0  ) and  "
            "DateLastSeenOnConnectionServer + %d > %d  ORDER BY DateLastUse DESC LIMIT %d ",
            _peerOnlineThreshold, at, maxRequests);
        DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
        while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
            // An unanswered request is given the retry interval before it is repeated.
            const int64_t lastUpdate = query.GetInteger64("DateLastUpdate");
            // With a request stamped 1000, an older last update and an interval of 60, the friend
            // is skipped up to 1059 and asked again from 1060. Once DateLastUpdate has reached the
            // request's stamp, the request counts as answered and the friend may be asked at once,
            // which lets a catalogue arrive delta after delta.
            const int64_t lastRequest = query.GetInteger64("DateLastUpdateRequest");
            if (lastUpdate < lastRequest && lastRequest + _retryIntervalBetweenDatabaseRequests > at)
                continue;
            // The columns hold revisions as signed 32-bit numbers; the cast to unsigned restores
            // one above the signed range, so a stored -1 becomes 4294967295 again.
            Candidate candidate{PeerWithState(query.GetString("Name"), query.GetString("Location")),
                                query.GetInteger("Id"), static_cast<unsigned>(query.GetInteger64("DatabaseRevision")),
                                static_cast<unsigned>(query.GetInteger64("DatabaseRevisionAtFirstDelta"))};
            // The user's own other computers share both media types with it.
            candidate.peer.peerState.mediaTypes = candidate.peer.peer.screenName == _localPeer.screenName
                                                      ? XMEDIA_TYPE_MUSIC | XMEDIA_TYPE_PHOTO
                                                      : static_cast<uint32_t>(query.GetInteger64("MediaTypes"));
            candidates.push_back(std::move(candidate));
        }
    }
    for (const Candidate& candidate : candidates) {
        // Tested before each friend, so that a shutdown does not have to wait for the rest of the
        // requests.
        if (MustShutdown())
            return;
        // Stamped with the time of asking: the answer may land, and stamp
        // DateLastUpdate, before this thread writes the stamp, and a later
        // stamp would hold the friend's next delta back a whole interval.
        const int32_t asked = now();
        if (!_sources.Of(static_cast<uint32_t>(candidate.id))
                 .RequestCatalogue(candidate.peer, candidate.revision, candidate.revisionAtFirstDelta)) {
            // The request stamp is left alone here, so the retry interval does not start and the
            // next pass may try this friend again.
            VEK_WARNING("ClientCache::Process(): failed to queue request update for <%s-%s>",
                        candidate.peer.peer.screenName.c_str(), candidate.peer.peer.location.c_str());
            continue;
        }
        std::lock_guard<std::mutex> lock(_mutex);
        DatabaseHandle handle(*GetDatabase());
        // Had the stamp been taken after the call, an answer landing at 1000 and a stamp of 1001
        // would look like an unanswered request until 1061.
        if (!clientdb::ExecuteFormatted(handle, __LINE__, "update PEERS set DateLastUpdateRequest = %d where Id == %d",
                                        asked, candidate.id))
            VEK_ERROR("ClientCache::Process(): SQL error on update PEERS");
    }
}

// Takes ownership of the delta, which is freed on return whatever the outcome. The order matters:
// the friend's id is needed for the signature check, the signature check may reset the cached
// revision that the write compares with, and cached file bytes go only after the write.
void CatalogueUpdates::ReceiveXFileSetDelta(const Peer& peer, std::unique_ptr<XFileSetDelta> adoptedXFileSetDelta) {
    if (!IsInitialized()) {
        VEK_ERROR("ReceiveXFileSetDelta invoked before initialization of ClientCache");
        return;
    }
    if (!adoptedXFileSetDelta)
        return;
    std::string displayName;
    peer.GetDisplayName(displayName);
    const uint32_t peerId = GetPeerServerIdByName(peer);
    if (peerId == 0) {
        VEK_ERROR("ClientCache::ReceiveXFileSetDelta(): Receives XFileSetDelta update from peerserver %s which is "
                  "not in database",
                  displayName.c_str());
        return;
    }
    // After a change of signature the cached revision is 0. A delta from 7 to 9 that brought the
    // new signature is then not written, as it does not start at 0, and the next request asks from
    // revision 0.
    if (!verifyOrChangeDatabaseSignature(peerId, adoptedXFileSetDelta->databaseSignature)) {
        VEK_ERROR("ClientCache::ReceiveXFileSetDelta: failed to handle signature change for peerserver %s",
                  displayName.c_str());
        return;
    }
    VEK_ASSERT(adoptedXFileSetDelta->fromRevision <= adoptedXFileSetDelta->toRevision);
    // Repeats the assertion as a plain test, so that a reversed range is dropped wherever
    // execution goes on past a failed assertion.
    if (adoptedXFileSetDelta->fromRevision > adoptedXFileSetDelta->toRevision)
        return;
    const DeltaCounts counts(*adoptedXFileSetDelta);
    // Equal revisions carry no change. Returning here leaves the friend's PEERS row untouched:
    // revision, DateLastUpdate and NeedMoreDelta stay as they were.
    if (adoptedXFileSetDelta->fromRevision == adoptedXFileSetDelta->toRevision) {
        const int deltaAdditions = counts.addedFiles;
        const int deltaDeletions = counts.deletedFiles;
        VEK_ASSERT(deltaAdditions == 0&& deltaDeletions == 0);
        return;
    }
    VEK_INFO("Receiving XFileSetDelta from %d to %d - xfiles: +%d  -%d - playlist  +%d  -%d  - playlist items: +%d  "
             "-%d",
             adoptedXFileSetDelta->fromRevision, adoptedXFileSetDelta->toRevision, counts.addedFiles,
             counts.deletedFiles, counts.addedLists, counts.deletedLists, counts.addedItems, counts.deletedItems);
    // The count of deleted files also guards the dereference below: it is above 0 only when the
    // list of ids is present.
    if (!writeXFileSetDelta(peerId, peer, *adoptedXFileSetDelta) || counts.deletedFiles == 0)
        return;
    // Runs after writeXFileSetDelta has released the mutex, since the getter takes it.
    if (ClientContentCache* contentCache = GetClientContentCache())
        contentCache->DeleteFromCache(peerId, *adoptedXFileSetDelta->deletedFileIds);
}

// The content cache is told of the signature first and the PEERS row is written last. If a step
// between them fails, the row keeps its old signature, so the next delta finds the mismatch again
// and repeats the change.
bool CatalogueUpdates::verifyOrChangeDatabaseSignature(uint32_t peerId, int32_t signature) {
    if (!IsInitialized()) {
        VEK_ERROR("ClientCache::verifyOrChangeDatabaseSignature() invoked before initialization of ClientCache");
        return false;
    }
    // Fetched before the lock below, because the getter locks the same mutex and would otherwise
    // block on itself. It gives null until ClientCache::Initialize has created the content cache;
    // the check then fails and the delta is refused.
    ClientContentCache* contentCache = GetClientContentCache();
    if (!contentCache || !contentCache->UpdatePeerDatabaseSignature(peerId, signature))
        return false;

    std::lock_guard<std::mutex> lock(_mutex);
    VEK_ASSERT(IsInitialized());
    DatabaseHandle handle(*GetDatabase());
    bool found = false;
    int64_t storedSignature = 0;
    {
        const SqlFormat sql("select DatabaseSignature from PEERS where Id == %d ", stored(peerId));
        DatabaseQuery query(handle, sql.Text() ? sql.Text() : "");
        while (query.IsPrepared() && query.NextRow(__LINE__, __FILE__)) {
            // A NULL signature leaves `found` false, as a missing row does. The friend then counts
            // as one whose catalogue was never cached under a signature: no entries are deleted,
            // but the signature is still written below.
            if (!query.IsNull("DatabaseSignature")) {
                storedSignature = query.GetInteger64("DatabaseSignature");
                found = true;
            }
        }
    }
    // Both sides are signed: the signature is written with %d from an int32_t, so a negative one
    // compares equal after the round trip.
    if (found && storedSignature == signature)
        return true;
    VEK_WARNING("ClientCache::verifyOrChangeDatabaseSignature(): dropping all data for peer %d because of signature "
                "change",
                stored(peerId));
    if (found && !deletePeerEntries(handle, peerId)) {
        VEK_ERROR("ClientCache::verifyOrChangeDatabaseSignature(): failed to delete peer entries");
        return false;
    }
    // Revision 0 makes the next request ask for the catalogue from its start, and sends the delta
    // that answers it down the `from == 0` branch of applyDelta, which records the first delta's
    // revision anew.
    if (!clientdb::ExecuteFormatted(handle, __LINE__,
                                    "update PEERS set DatabaseSignature = %d, DatabaseRevision = 0 where Id == %d",
                                    signature, stored(peerId))) {
        VEK_ERROR("ClientCache::verifyOrChangeDatabaseSignature(): SQL error");
        return false;
    }
    return true;
}

bool CatalogueUpdates::writeXFileSetDelta(uint32_t peerId, const Peer& peer, const XFileSetDelta& delta) {
    // Kept apart from the result, because the result is also true for a delta that was skipped for
    // its revision, and a skipped delta must not wake the pass.
    bool applied = false;
    const bool done = applyDelta(peerId, peer, delta, applied);
    // The pass takes the cache's mutex: it is woken once the delta let go.
    if (applied && delta.hasMoreDelta && _passDue)
        _passDue();
    return done;
}

// Under the mutex from start to end: compares revisions, takes the song summary out of the change
// log, writes the REVISIONS row, the delta's rows and the PEERS row in one transaction, and hands
// the summary back after the commit. `applied` is set on the last step alone, so a skip or a
// failure leaves it as the caller set it.
bool CatalogueUpdates::applyDelta(uint32_t peerId, const Peer& peer, const XFileSetDelta& delta, bool& applied) {
    DeltaCounts counts(delta);
    std::lock_guard<std::mutex> lock(_mutex);
    // Read after the mutex is taken, so the time spent waiting for it does not count towards a
    // slow delta.
    const uint32_t started = _Port_GetMilliSeconds();
    DatabaseHandle handle(*GetDatabase());
    const auto from = static_cast<int32_t>(delta.fromRevision);
    const auto to = static_cast<int32_t>(delta.toRevision);

    int64_t cachedRevision = 0;
    clientdb::QueryInteger(handle, cachedRevision, __LINE__, "select DatabaseRevision from PEERS where Id == %d",
                           stored(peerId));
    // The delta must start exactly at the cached revision. On revision 5, a delta from 5 to 8 is
    // applied, while one from 3 or from 6 is passed over, as it would repeat changes or leave a
    // gap. That is no failure, hence true.
    if (cachedRevision != from) {
        VEK_WARNING("ClientCache::writeXFileSetDelta(): Receives unusable XFileSetDelta from revision %d while client "
                    "is on revision %d",
                    from, static_cast<int>(cachedRevision));
        return true;
    }
    VEK_INFO("ClientCache::writeXFileSetDelta(): Start");
    // The friend's song summary follows the delta's rows, or is made afresh
    // once they are in: a song listing then never waits for a pass over the
    // library.
    std::unique_ptr<SongSummary> summary = fileChangeLog().TakeSummary(peerId);
    filesChanged(peerId);
    if (!handle.BeginTransaction()) {
        VEK_ERROR("ClientCache::writeXFileSetDelta(): BeginTransaction() failed");
        return false;
    }
    const int32_t at = now();
    // Inserted before any other row, because a constraint failure here is the sign that this
    // revision was recorded earlier and that its rows must not be inserted a second time.
    if (!clientdb::ExecuteFormatted(
            handle, __LINE__,
            "insert into REVISIONS( PeerId, Revision, Additions, Deletions, Date) values(%d,%d,%d,%d,%d)",
            stored(peerId), to, counts.addedFiles, counts.deletedFiles, at)) {
        VEK_ERROR("ClientCache::writeXFileSetDelta(): SQL error on inserting into REVISIONS");
        // The low byte of an SQLite result is its primary code: the extended code 1555 for a
        // primary key conflict is 0x613, and its low byte 0x13 is 19, SQLITE_CONSTRAINT. Errors of
        // other kinds end the delta.
        if ((handle.GetLastReturnCode() & 0xff) != SQLITE_CONSTRAINT)
            return false;
        // This revision is cached already: only the bookkeeping moves on.
        VEK_ASSERT(false);
        // No rows are written on this path, so the slow-delta trace below must report zeros. The
        // summary, if there is one, goes back unchanged.
        counts = DeltaCounts(XFileSetDelta());
    } else if (!applyDeltaRows(handle, peerId, delta, summary)) {
        return false;
    }

    // A delta from revision 0 starts a catalogue and also records the friend's current revision as
    // DatabaseRevisionAtFirstDelta, which requestDatabaseUpdates sends with each later request;
    // later deltas leave it as it is. %q doubles single quotes, so a location such as Tom's Mac
    // cannot end the SQL string early.
    const bool updated =
        from == 0 ? clientdb::ExecuteFormatted(handle, __LINE__,
                                               "update PEERS set DatabaseRevision = %d, DatabaseRevisionAtFirstDelta = "
                                               "%d, DateLastUpdate = %d, NeedMoreDelta = %d where Name = '%q' and "
                                               "Location = '%q'",
                                               to, static_cast<int32_t>(delta.currentRevision), at,
                                               delta.hasMoreDelta ? 1 : 0, peer.screenName.c_str(),
                                               peer.location.c_str())
                  : clientdb::ExecuteFormatted(handle, __LINE__,
                                               "update PEERS set DatabaseRevision = %d, DateLastUpdate = %d, "
                                               "NeedMoreDelta = %d where Name = '%q' and Location = '%q'",
                                               to, at, delta.hasMoreDelta ? 1 : 0, peer.screenName.c_str(),
                                               peer.location.c_str());
    if (!updated) {
        VEK_ERROR("ClientCache::writeXFileSetDelta(): SQL error on updating PEERS");
        return false;
    }
    if (!handle.CommitTransaction()) {
        VEK_ERROR("ClientCache::writeXFileSetDelta(): CommitTransaction() failed");
        return false;
    }
    // Without a summary, because none was kept or because it could not follow the rows, one is
    // made from the friend's committed rows. If that fails too, none is stored; the delta still
    // counts as applied.
    if (!summary) {
        summary = std::make_unique<SongSummary>();
        if (!summary->AddRows(handle, text(SqlFormat("PeerId = %d", stored(peerId)))))
            summary.reset();
    }
    if (summary)
        fileChangeLog().PutSummary(peerId, std::move(summary));
    const uint32_t seconds = (_Port_GetMilliSeconds() - started) / 1000;
    if (seconds > kSlowDeltaSeconds) {
        VEK_WARNING("ClientCache::writeXFileSetDelta() took %d seconds to apply XFileSetDelta from %d to %d - xfiles: "
                    "+%d  -%d - playlist  +%d  -%d  - playlist items: +%d  -%d",
                    static_cast<int>(seconds), from, to, counts.addedFiles, counts.deletedFiles, counts.addedLists,
                    counts.deletedLists, counts.addedItems, counts.deletedItems);
    }
    VEK_INFO("ClientCache::writeXFileSetDelta(): Finish");
    applied = true;
    return true;
}

// Deleted rows are marked with a revision, not removed. Files, lists and items each have their
// deletions marked before their additions go in: the updates match by remote id, so run the other
// way round they would also mark the new row of an id that the same delta deletes and adds.
bool CatalogueUpdates::applyDeltaRows(DatabaseHandle& handle, uint32_t peerId, const XFileSetDelta& delta,
                                      std::unique_ptr<SongSummary>& summary) {
    // Deletions carry the first revision after the cached one and additions the delta's last: a
    // delta from 5 to 9 marks deleted rows with 6 and added rows with 9.
    const auto deletedAt = static_cast<int32_t>(delta.fromRevision + 1);
    const auto to = static_cast<int32_t>(delta.toRevision);
    // Stands in for an absent list, so that the references below have an object that outlives them
    // and the steps need no null tests.
    static const std::vector<uint32_t> kNone;
    const std::vector<uint32_t>& deletedFiles = delta.deletedFileIds ? *delta.deletedFileIds : kNone;
    const std::vector<uint32_t>& deletedLists = delta.deletedPlaylistIds ? *delta.deletedPlaylistIds : kNone;
    const std::vector<uint32_t>& deletedItems = delta.deletedPlaylistItemIds ? *delta.deletedPlaylistItemIds : kNone;

    // The songs still live before their deletion leave the summary, a few
    // hundred at a time.
    constexpr size_t kIdsPerPass = 500;
    // With 1200 deleted files the passes cover 0 to 499, 500 to 999 and 1000 to 1199, which bounds
    // the length of each SQL text. This has to come before the XFILES update, while the rows are
    // not yet marked.
    for (size_t first = 0; summary && first < deletedFiles.size(); first += kIdsPerPass) {
        std::string ids;
        for (size_t i = first; i < std::min(deletedFiles.size(), first + kIdsPerPass); ++i)
            ids += (ids.empty() ? "" : ",") + std::to_string(stored(deletedFiles[i]));
        // The last argument makes AddRows take the rows out. A failure gives up the summary and
        // not the delta: the loop ends, and applyDelta builds a new summary after the commit.
        if (!summary->AddRows(handle, text(SqlFormat("PeerId = %d and RemoteId in (%s)", stored(peerId), ids.c_str())),
                              true))
            summary.reset();
    }
    if (!deletedFiles.empty() &&
        !updateEachId(handle, deletedFiles, "ClientCache::writeXFileSetDelta(): SQL error on updating XFILES",
                      "update XFILES set RevisionDeleted = %d where PeerId == %d and RemoteId == ?", deletedAt,
                      peerId))
        return false;
    if (delta.addedFiles && !delta.addedFiles->empty()) {
        if (!insertXFiles(handle, peerId, delta)) {
            VEK_ERROR("ClientCache::writeXFileSetDelta(): insertXFiles() failed");
            return false;
        }
        // Finds the rows just inserted by their revision; the query runs on the same handle, so it
        // sees them before the commit.
        if (summary &&
            !summary->AddRows(handle, text(SqlFormat("PeerId = %d and RevisionAdded = %d", stored(peerId), to))))
            summary.reset();
    }
    // A deleted file takes its list entries along, whether or not the delta names them. This runs
    // before the new entries are inserted, so an entry added by this delta stays live even if its
    // file's id was deleted and added again.
    if (!deletedFiles.empty() &&
        !updateEachId(handle, deletedFiles,
                      "ClientCache::writeXFileSetDelta(): SQL error on updating LISTITEMS for xfile deletion",
                      "update LISTITEMS set RevisionDeleted = %d where PeerId == %d and XFileRemoteId == ? and "
                      "RevisionDeleted is null",
                      deletedAt, peerId))
        return false;
    // Matching live rows alone lets a list that was deleted earlier keep the revision of that
    // deletion.
    if (!deletedLists.empty() &&
        !updateEachId(handle, deletedLists, "ClientCache::writeXFileSetDelta(): SQL error on updating LISTS for deletion",
                      "update LISTS set RevisionDeleted = %d where PeerId == %d and ListRemoteId == ? and "
                      "RevisionDeleted is null",
                      deletedAt, peerId))
        return false;

    if (delta.addedPlaylists && !delta.addedPlaylists->empty()) {
        // The values shared by all rows are formatted in, while the list's name is bound, so
        // quotes in it need no escaping.
        const SqlFormat sql(
            "insert into LISTS(ListRemoteId,PeerId,Name,MediaType,CollectionType,RevisionAdded,RevisionDeleted) "
            "values( ?, %d, ?, ?, ?, %d, null)",
            stored(peerId), to);
        DatabaseStatement statement(handle, sql.Text() ? sql.Text() : "");
        bool done = statement.IsPrepared();
        for (auto list = delta.addedPlaylists->begin(); done && list != delta.addedPlaylists->end(); ++list) {
            // MediaType is the collection type without its low eight bits: 0x0102 is stored as
            // media type 1 beside the full value 0x0102. A failed step skips the rest of the chain
            // and ends the loop.
            done = statement.BindInteger(1, stored(list->id)) && statement.BindString(2, list->name.c_str()) &&
                   statement.BindInteger(3, list->collectionType >> 8) &&
                   statement.BindInteger(4, list->collectionType) && statement.Execute(__LINE__, __FILE__) &&
                   statement.Reset();
        }
        if (!done) {
            VEK_ERROR("ClientCache::writeXFileSetDelta(): SQL error on updating LISTS for addition");
            return false;
        }
    }
    // Entries already marked above through their deleted file no longer match, so an entry that
    // the delta also names is not marked twice.
    if (!deletedItems.empty() &&
        !updateEachId(handle, deletedItems,
                      "ClientCache::writeXFileSetDelta(): SQL error on updating LISTITEMS for deletion",
                      "update LISTITEMS set RevisionDeleted = %d where PeerId == %d and RemoteId == ? and "
                      "RevisionDeleted is null",
                      deletedAt, peerId))
        return false;

    if (delta.addedPlaylistItems && !delta.addedPlaylistItems->empty()) {
        const SqlFormat sql(
            "insert into LISTITEMS( PeerId, RemoteId, ListRemoteId, XFileRemoteId, RevisionAdded, RevisionDeleted ) "
            "values( %d, ?, ?, ?, %d, NULL)",
            stored(peerId), to);
        DatabaseStatement statement(handle, sql.Text() ? sql.Text() : "");
        if (!statement.IsPrepared()) {
            VEK_ERROR("ClientCache::writeXFileSetDelta(): SQL error on updating LISTITEMS for additions");
            return false;
        }
        for (const XPlaylistItem& item : *delta.addedPlaylistItems) {
            // The parameters follow the column order after PeerId: the entry's own id, its list,
            // its file. The first failure gives up the whole delta, since the caller does not
            // commit then.
            if (!statement.BindInteger(1, stored(item.id)) || !statement.BindInteger(2, stored(item.playlistId)) ||
                !statement.BindInteger(3, stored(item.fileId)) || !statement.Execute(__LINE__, __FILE__) ||
                !statement.Reset()) {
                VEK_ERROR("ClientCache::writeXFileSetDelta(): SQL error on updating LISTITEMS for addition");
                return false;
            }
        }
    }
    return true;
}

// Inserts each added file with its media row, using one prepared statement for all of them. It
// returns false at the first failure with the earlier rows already inserted, so it has to run
// inside the caller's transaction. An absent list counts as nothing to insert.
bool CatalogueUpdates::insertXFiles(DatabaseHandle& handle, uint32_t peerId, const XFileSetDelta& delta) {
    VEK_ASSERT(delta.addedFiles);
    if (!delta.addedFiles)
        return true;
    DatabaseStatement statement(handle,
                                "insert into XFILES( PeerId, RemoteId, RevisionAdded, DisplayName, DisplayPath,IsFolder, "
                                "Size, FileType, Usage, DateCreated, DateModified) values( ?,?,?,?,?,?,?,?,?,?,?)");
    if (!statement.IsPrepared()) {
        VEK_ERROR("ClientCache::insertXFiles(): SQL error on prepare for insert XFile");
        return false;
    }
    for (const XFile& file : *delta.addedFiles) {
        std::string displayPath;
        // The path is turned into one text by the browse queries' own helper, which keeps the
        // stored form in one place with the code that lists it.
        CatalogueBrowse::displayPathToString(file.displayPath, displayPath);
        // The positions follow the column list of the insert, so a new column needs a change in
        // both. Size and dates are bound as 64-bit values, since large files exceed 32 bits.
        const bool bound =
            statement.BindInteger(1, stored(peerId)) && statement.BindInteger(2, stored(file.id)) &&
            statement.BindInteger(3, static_cast<int32_t>(delta.toRevision)) &&
            statement.BindString(4, file.displayName.c_str()) && statement.BindString(5, displayPath.c_str()) &&
            statement.BindInteger(6, file.isFolder ? 1 : 0) && statement.BindInteger64(7, file.size) &&
            statement.BindInteger(8, file.fileType) && statement.BindInteger(9, file.usage) &&
            statement.BindInteger64(10, file.dateCreated) && statement.BindInteger64(11, file.dateModified);
        if (!bound) {
            VEK_ERROR("ClientCache::insertXFiles(): SQL error on bind for insert XFile");
            return false;
        }
        if (!statement.Execute(__LINE__, __FILE__)) {
            VEK_ERROR("ClientCache::insertXFiles(): SQL error on insert XFile");
            return false;
        }
        if (!statement.Reset()) {
            VEK_ERROR("ClientCache::insertXFiles(): SQL error on reset XFile");
            return false;
        }
        // The media row is tied to its file by the row id of the latest insert on this handle, so
        // no other insert may come between the file's Execute and this call.
        if (!clientdb::InsertMediaRow(handle, handle.GetLastInsertRowId(), file))
            return false;
    }
    return true;
}
