#pragma once
// A MediaServer:1 device: ContentDirectory:1, ConnectionManager:1 and
// X_MS_MediaReceiverRegistrar:1, with the standard behaviour of every action
// a device does not override (an empty content directory whose root is "0").

#include "UpnpDeviceHost.h"

class UpnpMediaServerHost : public UpnpDeviceHost {
public:
    static constexpr const char* kDeviceType = "urn:schemas-upnp-org:device:MediaServer:1";

    UpnpMediaServerHost(const std::string& friendlyName, const std::string& uuid, uint16_t port,
                        bool portRebinding);
    ~UpnpMediaServerHost() override { UpnpMediaServerHost::Stop(); }

protected:
    // Adds the three services; ContainerUpdateIDs and SystemUpdateID are
    // evented at most every 2 s.
    int SetupServices() override;
    // The host's own per-client answer: model "Windows Media Player Sharing"
    // 3.0 for an Xbox, the DLNA capabilities for a PLAYSTATION 3.
    void PoseForClient(const HttpRequest& request, UpnpDeviceData& data) override;
    int OnAction(UpnpAction& action) override;

    // ConnectionManager
    virtual int OnGetProtocolInfo(UpnpAction& action);
    virtual int OnGetCurrentConnectionIDs(UpnpAction& action);
    virtual int OnGetCurrentConnectionInfo(UpnpAction& action);
    // ContentDirectory
    virtual int OnGetSearchCapabilities(UpnpAction& action);
    virtual int OnGetSortCapabilities(UpnpAction& action);
    virtual int OnGetSystemUpdateID(UpnpAction& action);
    virtual int OnBrowseMetadata(UpnpAction& action);
    virtual int OnBrowseDirectChildren(UpnpAction& action);
    virtual int OnSearch(UpnpAction& action);
    // X_MS_MediaReceiverRegistrar
    virtual int OnIsAuthorized(UpnpAction& action);
    virtual int OnRegisterDevice(UpnpAction& action);
    virtual int OnIsValidated(UpnpAction& action);

    // A DIDL-Lite document around the given items and containers.
    static std::string Didl(const std::string& objects);

private:
    int onBrowse(UpnpAction& action);
};
