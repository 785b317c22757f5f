// "/daapservers": the per-friend DAAP servers this computer re-publishes,
// for players that cannot browse for them.

#include "HttpStatusRequestHandlers.h"

#include "ClientCache.h"
#include "DaapServerList.h"
#include "VekTrace.h"
#include "XmlSerialize.h"

#include <memory>

int HttpDaapServersRequestHandler::SetupResponse(HttpRequest&, const HttpRequestContext&, HttpResponse& response) {
    std::unique_ptr<DaapServerList> list(GetClientCache().GetDaapServerList());
    VekXmlEncoded encoded{nullptr, 0, false};
    if (!list || !XmlSerialize(*list, encoded, 0)) {
        VEK_ERROR("Failed to serialize DaapServerList");
        return 0;
    }
    // The text form ends in the NUL byte that players expect, counted in the length.
    response.SetBody(std::string(encoded.data, encoded.length));
    delete[] encoded.data;
    return 0;
}
