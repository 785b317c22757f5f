#pragma once
// The base of the media-server device's containers: one object-id prefix
// (its name) and one UPnP class each. It holds the rules the containers
// share: the action's arguments, search criteria read into the cache's
// query criteria, sort criteria into an SQL order, and the DIDL-Lite items
// of songs and photos.

#include "DatabaseSearchCriteria.h"
#include "HttpMessage.h"
#include "UpnpDidl.h"
#include "XFileSetDelta.h"
#include "XProfile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ClientCache;
class HttpUPnPServer;
class UpnpAction;

// The properties a client may sort by and the catalogue column each sorts.
struct UPnPSortCapability {
    const char* property;
    const char* column;
};
extern const UPnPSortCapability g_SortCapabilities[3];

// The arguments of the action being served. They travel with the action:
// the containers are shared by every connection of the device.
struct UPnPActionArguments {
    std::string filter;
    int32_t startingIndex = 0;
    int32_t requestedCount = 0;
    std::unique_ptr<XPageRequest> pageRequest;  // none: every row
    std::string sortOrder;                      // SQL order, may be empty
};

// One Browse, metadata browse or Search as the device hands it to a
// container: the action, the request it came in, the id asked (the object
// browsed or the container searched in) and the connection's context. A
// search adds its criteria; a browse has none. It refers to the caller's
// values and lives no longer than the call.
struct UPnPCall {
    static const std::string kNoCriteria;

    UpnpAction& action;
    const HttpRequest& request;
    const std::string& id;
    const HttpRequestContext& context;
    const std::string& criteria = kNoCriteria;

    // The same call searching with `searchCriteria`, as a browse that lists
    // by a search does.
    UPnPCall WithCriteria(const std::string& searchCriteria) const {
        return {action, request, id, context, searchCriteria};
    }
};

class HttpUPnPExtension {
public:
    HttpUPnPExtension(HttpUPnPServer& server, ClientCache& cache, uint32_t peerId, std::string name,
                      std::string upnpClass, const std::atomic<int32_t>& updateId);
    virtual ~HttpUPnPExtension();
    HttpUPnPExtension(const HttpUPnPExtension&) = delete;
    HttpUPnPExtension& operator=(const HttpUPnPExtension&) = delete;

    const std::string& Name() const { return _name; }
    const std::string& Class() const { return _class; }

    // Exactly the container's class, or with `contains` any class text
    // that holds it.
    virtual bool HandlesClass(const std::string& cls, bool contains) const;
    // The operations a container answers; each default traces a broken
    // expectation and fails.
    virtual int Browse(const UPnPCall& call);
    virtual int BrowseMetaData(const UPnPCall& call);
    virtual int Search(const UPnPCall& call);
    virtual int AddSearchDidl(std::string& didl, const UPnPCall& call, int& numberReturned, int& totalMatches);

    // Filter, window and order of the action; fails before any query when
    // one is missing or the window is not numbers.
    int GetArguments(const UpnpAction& action, UPnPActionArguments& arguments) const;
    // The same from the four arguments' texts as a control point sent them;
    // false when the window is not numbers.
    static bool ReadArguments(const std::string& filter, const std::string& startingIndex,
                              const std::string& requestedCount, const std::string& sortCriteria,
                              UPnPActionArguments& arguments);
    // Result, NumberReturned, TotalMatches and UpdateID; the first failure.
    // The listing is taken by value, so a caller done with it moves it in.
    int SetArguments(UpnpAction& action, std::string didl, int numberReturned, int totalMatches) const;

    // -1 when a part of the criteria cannot be split (the map keeps what was
    // read before it).
    static int ParseCriteria(const std::string& criteria, DatabaseSearchCriteria& map, bool& refIdSeen);
    static void ParseSortCriteria(const std::string& sortCriteria, std::string& out);
    // Splits at every occurrence of `word` outside the first quoted span
    // that follows each cut.
    static void TokenizeStringByWord(const std::string& text, std::vector<std::string>& out,
                                     const std::string& word);
    // One part of search criteria split at its operator ("contains",
    // "exists", "derivedfrom", else "="), both sides trimmed of blanks,
    // quotes and parentheses; false unless it gives exactly two pieces.
    static bool SplitCriteriaPart(const std::string& part, std::string& property, std::string& value,
                                  bool& byContains);
    static void displayPathToString(const std::vector<std::string>& parts, std::string& out);

    // A container object as the device lists it, music or photo.
    static UpnpDidlObject ContainerObject(const std::string& id, const std::string& parentId,
                                          const std::string& title, const std::string& upnpClass, int childCount,
                                          bool searchable);

    // Starts the friend's link before a client asks for a file.
    bool PreCreateClientConnection() const;

    // The DIDL-Lite items of the songs (or photos) of `files`, appended to
    // `didl`; `count` grows by one per item. 0, kNoAddress, or the writer's
    // failure (the items before it stay).
    int ConvertSongsToDidl(const HttpRequest& request, const XFileList& files, const std::string& parentId,
                           const std::string& objectId, std::string& didl, const HttpRequestContext& context,
                           const std::string& filter, int& count, bool appendFileId, bool reference) const;
    int ConvertPhotosToDidl(const HttpRequest& request, const XFileList& files, const std::string& parentId,
                            const std::string& objectId, std::string& didl, const HttpRequestContext& context,
                            const std::string& filter, int& count, bool appendFileId, bool reference) const;

    // The size, duration and bit rate a client is told for a song sent
    // converted at the profile's bit rate (the answer's own length estimate
    // differs: a client may see another size there).
    struct TranscodedResource {
        int64_t size;
        int64_t durationSeconds;
        int64_t bytesPerSecond;
    };
    static TranscodedResource TranscodedNumbers(const XMusic& music, XFileType source, const XMusicProfile& profile);

    // The helpers below are public for the containers' actions: those are
    // functions a row of the container table names, not members.

    // A search's answer, music or photo: this container's AddSearchDidl
    // between the DIDL-Lite header and footer; with `keepFailure` its failure
    // is the answer's, else the frame goes out with what it added.
    int AnswerSearch(const UPnPCall& call, bool keepFailure);
    int32_t UpdateId() const { return _updateId.load(); }
    ClientCache& Cache() const { return _cache; }
    uint32_t PeerId() const { return _peerId; }
    HttpUPnPServer& Server() const { return _server; }

private:
    const std::atomic<int32_t>& _updateId;
    ClientCache& _cache;
    const uint32_t _peerId;
    HttpUPnPServer& _server;
    const std::string _name;
    const std::string _class;
};
