// A friend's delta as the bytes sent on its link: read under the database
// mutex as one unit, serialised after it is released.

#include "LocalFileDatabase.h"

#include "VekCrypto.h"
#include "VekTrace.h"

namespace {

// With a session key the document is gzipped, then encrypted; without one
// the caller's holder decides the form.
void serialize(XFileSetDelta& delta, VekXmlEncoded& encoded, VekCrypto::Key* key) {
    VEK_ASSERT(delta.fromRevision <= delta.toRevision);
    if (key) {
        encoded.compressed = true;
        if (!XmlEncryptAndSerialize(delta, *key, encoded))
            VEK_ERROR("LocalFileDatabase: the delta could not be encrypted");
    } else if (!XmlSerialize(delta, encoded, 0)) {
        VEK_ERROR("LocalFileDatabase: the delta could not be serialised");
    }
}

}  // namespace

unsigned LocalFileDatabase::deltaStartRevision(unsigned fromRevision) {
    const unsigned current = GetCurrentRevision();
    if (fromRevision <= current)
        return fromRevision;
    // A friend ahead of us holds a catalogue we no longer have: start again.
    VEK_WARNING("Unexpected delta from revision %d requested (current revision is %d)", fromRevision, current);
    return 0;
}

void LocalFileDatabase::SerializeDelta(VekXmlEncoded& encoded, unsigned fromRevision, unsigned revisionAtFirstDelta,
                                       unsigned mediaMask, VekCrypto::Key* key) {
    if (!IsInitialized())
        return;
    XFileSetDelta delta;
    ReadDeltaFromDatabase(delta, deltaStartRevision(fromRevision), revisionAtFirstDelta, mediaMask);
    serialize(delta, encoded, key);
}

void LocalFileDatabase::SerializeEmptyDelta(VekXmlEncoded& encoded, unsigned fromRevision,
                                            unsigned revisionAtFirstDelta, VekCrypto::Key* key) {
    if (!IsInitialized())
        return;
    XFileSetDelta delta;
    ReadEmptyDeltaFromDatabase(delta, deltaStartRevision(fromRevision), revisionAtFirstDelta);
    serialize(delta, encoded, key);
}
