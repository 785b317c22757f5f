/*
 * Implements the base without links: requests are refused with false, a sink is let go without
 * being called, and the list of alive friends comes back empty whatever it held.
 */
#include "FriendLinkRequests.h"

bool FriendLinkRequests::RequestFileDatabaseUpdate(const PeerWithState& /*peer*/, unsigned /*fromRevision*/,
                                                       unsigned /*revisionAtFirstDelta*/) {
    return false;
}

bool FriendLinkRequests::RequestFileWithProfile(const Peer& /*peer*/, const XRequestFileWithProfile& /*request*/,
                                                std::shared_ptr<FileAnswerSink> /*sink*/) {
    return false;
}

bool FriendLinkRequests::PreCreateClientProcessor(const Peer& /*peer*/) { return false; }

void FriendLinkRequests::GetAliveClientProcessors(std::vector<Peer>& peers) { peers.clear(); }
