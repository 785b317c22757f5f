#pragma once
// What the shared components need of the application's configuration: the
// network proxy that outgoing connections go through and the folder that
// holds the application's databases. They are declared here, not read from
// the configuration manager, so that the shared components depend on no
// later folder.
//
// The configuration manager implements both interfaces and installs, when
// the first one is made, the source that answers the configuration the
// process uses at the time of the call (TheConfig). A process without a
// configuration (a tool, a component's own test) has no source or a source
// answering none: then the proxy is off and no database folder is known, as
// for a process whose configuration is not made yet.
//
// Thread contract: Install is meant for start-up and test fixtures; Get may
// be called from any thread and answers what the source answers.

#include "ProxyConfig.h"
#include "VekFilePath.h"
#include "VekString.h"

class ProxySettings {
public:
    virtual ~ProxySettings() = default;

    // Whether every outgoing connection goes through the configured proxy.
    virtual bool IsNetworkProxyOn() const = 0;
    // A copy of the proxy's record, so that a reader never sees it half written.
    virtual ProxyConfig CurrentNetworkProxy() const = 0;
    // The proxy's user name and password; empty texts when none are stored.
    virtual void NetworkProxyCredentials(VekUtf8String& username, VekUtf8String& password) const = 0;
};

class ApplicationFolders {
public:
    virtual ~ApplicationFolders() = default;

    // The absolute folder of the application's databases and working copies;
    // empty until the configuration has set it.
    virtual VekFilePath ApplicationDatabaseFolder() const = 0;
};

namespace SharedConfiguration {

// The configuration in use: either may be null (none in use).
struct Current {
    const ProxySettings* proxy = nullptr;
    const ApplicationFolders* folders = nullptr;
};

// Answers the configuration in use at the time of the call.
using Source = Current (*)();

// Makes `source` the one Get asks (null: none) and answers the one before,
// so that a fixture can put it back.
Source Install(Source source);

// What the installed source answers; both null without a source.
Current Get();

// Whether the configuration in use has the network proxy on.
bool NetworkProxyOn();

}  // namespace SharedConfiguration
