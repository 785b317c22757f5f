// The photo viewer's folder tree and photo listings, with the revision the
// viewer last saw turning an unchanged catalogue into a short answer and an
// older one into a delta.

#include "HttpXmlRequestHandlers.h"

#include "ClientCache.h"
#include "HttpXmlElement.h"
#include "VekTrace.h"
#include "XFile.h"

namespace {

// The element of a parent's children with that "Name", appended when none.
HttpXmlElement& folderChild(HttpXmlElement& parent, const std::string& name) {
    // The search compares whole names and takes the first match, so paths with a common start
    // share elements: after A/B, the path A/C finds A and adds only C below it.
    for (HttpXmlElement* child : parent.Children()) {
        const std::string* childName = child->Attribute("Name");
        // Attribute gives null for a child that never got a "Name". The skip keeps that null from
        // being dereferenced below when the assert does not stop the program.
        if (!childName) {
            VEK_ASSERT(childName != nullptr);
            continue;
        }
        if (*childName == name)
            return *child;
    }
    // The parent holds its children through unique_ptr, so the returned reference stays valid
    // while further siblings are added, and the caller can keep descending from it.
    HttpXmlElement& child = parent.AddChild("Folder");
    child.SetAttribute("Name", name);
    return child;
}

// The records of those ids, missing ones traced and left out.
void photosByIds(ClientCache& cache, uint32_t peerId, int32_t revision, const std::vector<uint32_t>& ids,
                 XFileList& photos) {
    // The records keep the order of the ids. generateXml depends on this when it pairs photos with
    // clusters in a single forward pass.
    for (uint32_t id : ids) {
        std::unique_ptr<XFile> photo = cache.GetPhotoXFileById(peerId, id, revision);
        if (!photo) {
            VEK_TRACE(0, "xml/getphotos: unexpected failure retrieving xfile remoteId<%d> peerId<%d>",
                      static_cast<int>(id), static_cast<int>(peerId));
            // One missing record only shortens the list; the rest of the answer is still built.
            continue;
        }
        photos.push_back(std::move(photo));
    }
}

}  // namespace

int HttpXmlGetFoldersRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                                   HttpResponse& response) {
    VEK_TRACE(0, "HttpXmlGetFolders: url request: %s", request.target.c_str());
    FriendRequest checked;
    // On false the refusal is already in the response, so the handler has nothing left to write.
    if (!CheckFriend(request, context, response, checked))
        return 0;
    const uint32_t peerId = checked.peerId;
    const int32_t currentRevision = checked.currentRevision;
    const int32_t revision = checked.revision;
    const std::vector<std::string>& base = checked.components;
    const std::string mediaType = GetParameter(request, "mediaType");
    if (mediaType != "PHOTO") {
        VEK_TRACE(0, "xml/getfolders: unsupported media type <%s>", mediaType.c_str());
        AnswerNotFound(response);
        return 0;
    }
    HttpXmlElement root("Folders");
    root.SetAttribute("PeerId", std::to_string(peerId));
    // Folders are never sent as a delta: the client gets the whole tree or none of it, and the
    // cache is asked from -1 below to match.
    root.SetAttribute("FromRevision", "-1");
    root.SetAttribute("Revision", std::to_string(currentRevision));
    root.SetAttribute("MediaType", mediaType);

    ClientCache& cache = GetClientCache();
    // With revision=7 and a cached revision of 7 the root goes out with its attributes alone. With
    // revision=5, or none given, the full tree follows.
    if (currentRevision != revision && !ShutdownPending()) {
        const XPhotoProfile& profile = ViewerProfile();
        XFileList folders;
        cache.GetFoldersContainingMedia(XMEDIA_TYPE_PHOTO, peerId, -1, currentRevision, base, folders, profile, true);
        // Missing levels are created on the way down, so a folder may come before its parent in
        // the result. A displayPath of Trips, 2010 with the displayName Rome becomes three nested
        // Folder elements.
        for (const auto& folder : folders) {
            HttpXmlElement* at = &root;
            for (const std::string& name : folder->displayPath)
                at = &folderChild(*at, name);
            // The last name is looked up too: the folder may already exist as an ancestor of one
            // handled earlier, and must not appear twice.
            folderChild(*at, folder->displayName);
        }
        // The elements hold their own copies of the names, so the records can go before the
        // document is serialized.
        ClientCache::FreeXFileResult(folders);
        // Lists and months are added only for a request without a path. They must follow the
        // folder tree: folderChild matches on "Name" alone, so an album already under the root
        // would swallow a folder of the same name.
        if (base.empty()) {
            static const struct {
                XCollectionType type;
                const char* element;
            } kLists[] = {{XCOLLECTION_TYPE_PHOTO_ALBUM, "Album"},
                          {XCOLLECTION_TYPE_PHOTO_FACES, "Face"},
                          {XCOLLECTION_TYPE_PHOTO_EVENT, "Event"}};
            for (const auto& list : kLists) {
                // A kind without a result is passed over, and the other kinds are still written.
                auto names = cache.GetListNames(peerId, currentRevision, list.type);
                if (!names)
                    continue;
                for (const auto& entry : *names) {
                    HttpXmlElement& element = root.AddChild(list.element);
                    element.SetAttribute("Name", entry.second);
                    element.SetAttribute("Id", std::to_string(entry.first));
                }
            }
            if (auto months = cache.GetPhotoMonthlyTimeline(peerId, currentRevision, profile))
                for (const std::string& month : *months)
                    root.AddChild("YearMonth").SetAttribute("Name", month);
        }
    }
    // The flag is read afresh here, so a shutdown that began during the work is marked as well.
    // The mark tells a tree that was skipped from one that has not changed.
    MarkShutdown(root);
    SetDocument(response, root);
    return 0;
}

// Walks photos and clusters side by side in one pass. The photos must follow the clusters' order,
// though clusters may lack a photo; without clusters only the photo details are written.
void HttpXmlGetPhotosRequestHandler::generateXml(uint32_t, const XFileList& photos, const XPhotoProfile&,
                                                 HttpXmlElement& parent, const std::vector<GeoCluster>* clusters) {
    size_t cursor = 0;
    for (const auto& file : photos) {
        // An entry that is not a photo leaves the cursor where it is, so its cluster is stepped
        // over by the next photo's search.
        if (!IsPhoto(*file))
            continue;
        HttpXmlElement& element = parent.AddChild("Photo");
        element.SetAttribute("Id", std::to_string(file->id));
        AddPhotoDetails(element, *file);
        if (!clusters)
            continue;
        // The clusters come in the photos' order: the cursor only moves on.
        size_t at = cursor;
        // With clusters standing for ids 7, 9 and 12 and photos 7 and 12, photo 7 takes index 0
        // and moves the cursor to 1. Photo 12 then passes index 1, takes index 2 and leaves the
        // cursor at 3.
        while (at < clusters->size() && static_cast<uint32_t>((*clusters)[at].oneRemoteId) != file->id)
            ++at;
        // No cluster is left for this photo. It keeps its details without a GeoCluster child, and
        // so do the photos after it.
        if (at == clusters->size()) {
            cursor = at;
            continue;
        }
        const GeoCluster& cluster = (*clusters)[at];
        HttpXmlElement& geo = element.AddChild("GeoCluster");
        geo.SetAttribute("Latitude", std::to_string(cluster.clusterLatitude));
        geo.SetAttribute("Longitude", std::to_string(cluster.clusterLongitude));
        geo.SetAttribute("AvgLatitude", std::to_string(cluster.avgLatitude));
        geo.SetAttribute("AvgLongitude", std::to_string(cluster.avgLongitude));
        geo.SetAttribute("PhotoCount", std::to_string(cluster.count));
        // Stepping past the used cluster lets two clusters with the same representative photo each
        // reach their own Photo element.
        cursor = at + 1;
    }
}

int HttpXmlGetPhotosRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                                  HttpResponse& response) {
    VEK_TRACE(0, "HttpXmlGetPhotos: url request: %s", request.target.c_str());
    FriendRequest checked;
    if (!CheckFriend(request, context, response, checked))
        return 0;
    const uint32_t peerId = checked.peerId;
    const int32_t currentRevision = checked.currentRevision;
    // A copy that can change, because map queries override what the client last saw.
    int32_t from = checked.revision;
    const std::vector<std::string>& components = checked.components;
    const uint32_t listId = GetUParameter(request, "listId", 0);
    const std::string yearMonth = GetParameter(request, "yearMonth");
    // The joined path, such as Trips/Rome from Trips and Rome, serves the echo in the root and the
    // count of queries. The cache gets the separate components instead.
    std::string path;
    for (const std::string& name : components)
        path += (path.empty() ? "" : "/") + name;
    const int32_t geoFilter = GetParameter(request, "geoFilter", 0);
    const int32_t south = GetParameter(request, "south", 0);
    const int32_t west = GetParameter(request, "west", 0);
    const int32_t north = GetParameter(request, "north", 0);
    const int32_t east = GetParameter(request, "east", 0);
    const int32_t geoCluster = GetParameter(request, "geoCluster", 0);
    const int32_t latitude = GetParameter(request, "latitude", 0);
    const int32_t longitude = GetParameter(request, "longitude", 0);
    const int32_t minDistance = GetParameter(request, "minDistance", 0);
    // Each condition counts as 0 or 1. A path together with listId=3 gives 2 and is refused, while
    // 0 selects the whole library. Bounds and distances do not count, being mere arguments of the
    // map queries.
    const int queries = !path.empty() + (listId != 0) + !yearMonth.empty() + (geoFilter != 0) + (geoCluster != 0);
    if (queries > 1) {
        VEK_TRACE(0, "xml/getphotos: only 1 query supported");
        AnswerNotFound(response);
        return 0;
    }
    // The map lookups take no starting revision, so their answers are always complete. The reset
    // must come before "FromRevision" is written and before the revisions are compared.
    if (geoFilter != 0 || geoCluster != 0)
        from = -1;

    ClientCache& cache = GetClientCache();
    HttpXmlElement root("Photos");
    root.SetAttribute("PeerId", std::to_string(peerId));
    root.SetAttribute("MediaType", "PHOTO");
    root.SetAttribute("FromRevision", std::to_string(from));
    root.SetAttribute("Revision", std::to_string(currentRevision));
    root.SetAttribute("DatabaseSignature", std::to_string(cache.GetDatabaseSignatureByPeerId(peerId)));
    root.SetAttribute("Path", path);
    root.SetAttribute("ListId", std::to_string(listId));
    root.SetAttribute("YearMonth", yearMonth);
    if (geoFilter != 0) {
        root.SetAttribute("GeoFilter", "1");
        root.SetAttribute("South", std::to_string(south));
        root.SetAttribute("West", std::to_string(west));
        root.SetAttribute("North", std::to_string(north));
        root.SetAttribute("East", std::to_string(east));
        root.SetAttribute("MinDistance", std::to_string(minDistance));
    }
    if (geoCluster != 0) {
        root.SetAttribute("GeoCluster", "1");
        root.SetAttribute("Latitude", std::to_string(latitude));
        root.SetAttribute("Longitude", std::to_string(longitude));
        root.SetAttribute("MinDistance", std::to_string(minDistance));
    }
    // The URL prototypes are written even when nothing changed, so a short answer still carries
    // the host and port to fetch photos from.
    std::string host;
    uint16_t port = 0;
    RequestHostPort(request, context, host, port);
    std::string small, medium, large, custom;
    HttpXmlGetContentRequestHandler::GetPhotoContentUrlPrototypes(host, port, peerId, small, medium, large, custom);
    root.SetAttribute("SmallPhotoUrlPrototype", small);
    root.SetAttribute("MediumPhotoUrlPrototype", medium);
    root.SetAttribute("LargePhotoUrlPrototype", large);
    root.SetAttribute("CustomPhotoUrlPrototype", custom);

    // For an unchanged catalogue the queries are skipped, and the root with its attributes is the
    // whole answer.
    if (currentRevision != from && !ShutdownPending()) {
        const XPhotoProfile& profile = ViewerProfile();
        XFileList photos;
        std::vector<uint32_t> removed;
        std::unique_ptr<std::vector<GeoCluster>> clusters;
        if (listId != 0) {
            // A null list is not refused: the answer then simply has no Photo or DeletedId
            // elements.
            auto list = cache.GetListById(XMEDIA_TYPE_PHOTO, peerId, from, currentRevision, listId, profile, nullptr);
            if (list) {
                // A full answer takes all the items, a delta only those added since the client's
                // revision. In both cases item.second is the id looked up next.
                const auto& added = from == -1 ? list->items : list->addedItems;
                std::vector<uint32_t> ids;
                for (const auto& item : added)
                    ids.push_back(item.second);
                photosByIds(cache, peerId, currentRevision, ids, photos);
                for (const auto& item : list->removedItems)
                    removed.push_back(item.second);
            }
        } else if (geoFilter != 0) {
            // One representative photo is fetched per cluster. The clusters are kept until
            // generateXml, which finds each one's photo again by id.
            clusters = cache.GetPhotoGeoClusters(peerId, currentRevision, profile, south, west, north, east,
                                                 minDistance);
            if (!clusters) {
                VEK_TRACE(0, "xml/getphotos: GetPhotoGeoClusters() failed");
                AnswerNotFound(response);
                return 0;
            }
            std::vector<uint32_t> ids;
            for (const GeoCluster& cluster : *clusters)
                ids.push_back(static_cast<uint32_t>(cluster.oneRemoteId));
            photosByIds(cache, peerId, currentRevision, ids, photos);
        } else if (geoCluster != 0 || !yearMonth.empty()) {
            // At most one query is set and the list and map filter are already ruled out, so
            // without geoCluster this must be a month.
            auto ids = geoCluster != 0
                           ? cache.GetPhotoIdsInGeoCluster(peerId, currentRevision, profile, latitude, longitude,
                                                           minDistance)
                           : cache.GetMonthlyTimelinePhotoIds(yearMonth, peerId, currentRevision, profile);
            if (!ids) {
                VEK_TRACE(0, geoCluster != 0 ? "xml/getphotos: GetPhotoGeoClusters() failed"
                                             : "xml/getphotos: GetMonthlyTimelinePhotoIds() failed");
                AnswerNotFound(response);
                return 0;
            }
            photosByIds(cache, peerId, currentRevision, *ids, photos);
        } else {
            // No query at all lists every photo of the friend; a path those directly in it.
            const bool wholeLibrary = queries == 0;
            const DatabaseSearchCriteria none;
            // This call and the next take the same span, folders and criteria, so the photos
            // listed and the ids deleted describe the same change.
            cache.GetXFilesForFolders(XMEDIA_TYPE_PHOTO, peerId, from, currentRevision, none, wholeLibrary,
                                      components, photos, profile, nullptr);
            auto deleted = cache.GetRemovedXFileIdsForFolders(XMEDIA_TYPE_PHOTO, peerId, from, currentRevision, none,
                                                              wholeLibrary, components, profile, nullptr);
            VEK_ASSERT(deleted.get());
            if (deleted)
                removed = *deleted;
        }
        if (!ShutdownPending())
            generateXml(peerId, photos, profile, root, clusters.get());
        // The records are released only after generateXml has read them.
        ClientCache::FreeXFileResult(photos);
        // Deletions follow the photos as bare ids, since nothing else about them was collected.
        for (uint32_t id : removed)
            root.AddChild("DeletedId").SetAttribute("Id", std::to_string(id));
    }
    MarkShutdown(root);
    SetDocument(response, root);
    return 0;
}
