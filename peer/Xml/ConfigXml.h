#pragma once
// The service parameters of the process: which servers to use, their ports,
// limits, time-outs and switches. A record starts from its built-in values
// (the constructors); the file "config.xml" is read and merged over them
// field by field (Load); "-w" writes the merged record back (Save).
//
// Each record's table gives the element order of the file and the reading
// values that a section starts from when its element is read (a section the
// file lacks keeps the built-in values). The reading values mark "unset":
// together with the merge they make an element that is absent, or present
// with its unset value, leave the value in force.
// Other parts read the merged record's fields and never change them.

#include <cstdint>
#include <string>
#include <vector>

#include "VekFilePath.h"
#include "VekXmlBinding.h"

constexpr uint32_t kConfigUnsetNumber = 4294967295u;  // all bits set

// Deployment values: the hosts of the service's endpoints.
struct ConfigDeployment {
    static constexpr const char* kStunServer1 = "stun1.halvane-media.invalid";
    static constexpr const char* kStunServer2 = "stun2.halvane-media.invalid";
    static constexpr const char* kConnectionServer = "connect.halvane-media.invalid";
    static constexpr const char* kXmppServer = "xmpp.halvane-media.invalid";
    static constexpr const char* kXmppDomain = "halvane-media.invalid";
    static constexpr const char* kDatabaseServer = "db.halvane-media.invalid";
    static constexpr const char* kUpdateServer = "update.halvane-media.invalid";
    static constexpr const char* kWebSite = "https://www.halvane-media.invalid";
    static constexpr const char* kWebHost = "www.halvane-media.invalid";
    // A well-known site that answers on port 80, for the connectivity probe.
    static constexpr const char* kOutsideProbeHost = "example.com";
};

struct StunServerConfig {
    static constexpr const char* kXmlTypeName = "StunServerConfig";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("Name1", &StunServerConfig::Name1);
        t.Member("Name2", &StunServerConfig::Name2);
        t.Member("Port1", &StunServerConfig::Port1);
        t.Member("Port2", &StunServerConfig::Port2);
    }
    std::string Name1 = ConfigDeployment::kStunServer1;
    std::string Name2 = ConfigDeployment::kStunServer2;
    uint16_t Port1 = 9098;
    uint16_t Port2 = 9099;
};

// Only Name, UdpPort and TcpPort are read by this program; the other fields
// are carried in the file for the connection server's own deployment.
struct ConnectionServerConfig {
    static constexpr const char* kXmlTypeName = "ConnectionServerConfig";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        using C = ConnectionServerConfig;
        t.Member("Name", &C::Name);
        t.Member("UdpPort", &C::UdpPort);
        t.Member("TcpPort", &C::TcpPort);
        t.Member("TurnProcessorThreads", &C::TurnProcessorThreads, 4);
        t.Member("TlsAcceptProcessorThreads", &C::TlsAcceptProcessorThreads, 4);
        t.Member("TcpRendezVousProcessorThreads", &C::TcpRendezVousProcessorThreads, 4);
        t.Member("UdpHolePunchProcessorThreads", &C::UdpHolePunchProcessorThreads, 4);
        t.Member("AgentXSocket", &C::AgentXSocket);
        t.Member("AcceptTimeExtra", &C::AcceptTimeExtra);
        t.Member("PublicIP", &C::PublicIP);
        t.Member("MaxDevices", &C::MaxDevices, 5);
        t.Member("SnmpContextName", &C::SnmpContextName);
        t.Member("AcceptTimeout", &C::AcceptTimeout, 30);
        t.Member("RendezvousTimeout", &C::RendezvousTimeout, 300);
        t.Member("TurnIdleTimeout", &C::TurnIdleTimeout, 300);
        t.Member("AcceptQueueProcessorThreads", &C::AcceptQueueProcessorThreads, 2);
        t.Member("AcceptQueueMaxSize", &C::AcceptQueueMaxSize, 1024);
        t.Member("MaxListenBacklog", &C::MaxListenBacklog, 128);
        t.Member("EnableSSLSessionCaching", &C::EnableSSLSessionCaching);
        t.Member("SSLSessionTimeout", &C::SSLSessionTimeout, 120);
    }
    std::string Name = ConfigDeployment::kConnectionServer;
    uint16_t UdpPort = 9100;
    uint16_t TcpPort = 443;
    uint16_t TurnProcessorThreads = 4;
    uint16_t TlsAcceptProcessorThreads = 4;
    uint16_t TcpRendezVousProcessorThreads = 4;
    uint16_t UdpHolePunchProcessorThreads = 4;
    std::string AgentXSocket = "/var/agentx/master";
    uint16_t AcceptTimeExtra = 10;
    std::string PublicIP;
    uint16_t MaxDevices = 5;
    std::string SnmpContextName;
    uint16_t AcceptTimeout = 30;
    uint16_t RendezvousTimeout = 300;
    uint16_t TurnIdleTimeout = 300;
    uint16_t AcceptQueueProcessorThreads = 2;
    uint16_t AcceptQueueMaxSize = 1024;
    uint16_t MaxListenBacklog = 128;
    bool EnableSSLSessionCaching = false;  // a file can switch it on, never off
    uint16_t SSLSessionTimeout = 120;
};

struct XmppServerConfig {
    static constexpr const char* kXmlTypeName = "XmppServerConfig";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("Name", &XmppServerConfig::Name);
        t.Member("Port", &XmppServerConfig::Port);
        t.Member("Domain", &XmppServerConfig::Domain);
        t.InputOnly("AccountTagKey", &XmppServerConfig::AccountTagKey);
        t.InputOnly("ResetMailHost", &XmppServerConfig::ResetMailHost);
        t.InputOnly("ResetMailPort", &XmppServerConfig::ResetMailPort);
        t.InputOnly("ResetMailStartTls", &XmppServerConfig::ResetMailStartTls);
        t.InputOnly("ResetMailbox", &XmppServerConfig::ResetMailbox);
    }
    std::string Name = ConfigDeployment::kXmppServer;
    uint16_t Port = 443;
    std::string Domain = ConfigDeployment::kXmppDomain;
    // The key of the account-creation tag, 32 hexadecimal digits, given by
    // the deployment; empty: accounts are not tagged. Never written out.
    std::string AccountTagKey;
    // The password-reset mailbox (sender and recipient of the request) on
    // its mail server, over TLS from the first byte or after STARTTLS; the
    // mail account's password is in the secure store. No built-in account:
    // without all of them a reset cannot be sent. Never written out.
    std::string ResetMailHost;
    uint16_t ResetMailPort = 0;
    bool ResetMailStartTls = false;
    std::string ResetMailbox;
};

// No account ships with the program: user and password are empty unless a
// file names them, and a written file never holds the password.
struct SQLServerConfig {
    static constexpr const char* kXmlTypeName = "SQLServerConfig";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("Server", &SQLServerConfig::Server);
        t.Member("Database", &SQLServerConfig::Database);
        t.Member("User", &SQLServerConfig::User);
        t.InputOnly("Password", &SQLServerConfig::Password);
        t.Member("Port", &SQLServerConfig::Port, 3306);
    }
    std::string Server = ConfigDeployment::kDatabaseServer;
    std::string Database = "HalvaneMedia";
    std::string User;
    std::string Password;
    uint16_t Port = 3306;
};

class ConfigLocaleClass : public VekXmlBound<ConfigLocaleClass> {
public:
    static constexpr const char* kXmlTypeName = "ConfigLocaleClass";
    static constexpr bool kXmlChecksType = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("IsoCode", &ConfigLocaleClass::IsoCode);
        t.Member("EnglishName", &ConfigLocaleClass::EnglishName);
        t.Member("LocalizedName", &ConfigLocaleClass::LocalizedName);
    }
    std::string IsoCode;
    std::string EnglishName;
    std::string LocalizedName;
};

struct CommonConfigClass {
    static constexpr const char* kXmlTypeName = "CommonConfigClass";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        using C = CommonConfigClass;
        t.Member("RunClient", &C::RunClient, true);
        t.Member("RunServer", &C::RunServer, true);
        t.Member("StunServer", &C::StunServer);
        t.Member("ConnectionServer", &C::ConnectionServer);
        t.Member("XmppServer", &C::XmppServer);
        t.Member("SQLServer", &C::SQLServer);
        t.Member("UpdateServerName", &C::UpdateServerName);
        t.Member("NetworkScanInterval", &C::NetworkScanInterval, kConfigUnsetNumber);
        t.Member("Localizations", &C::Localizations);
    }
    bool RunClient = true;
    bool RunServer = true;
    StunServerConfig StunServer;
    ConnectionServerConfig ConnectionServer;
    XmppServerConfig XmppServer;
    SQLServerConfig SQLServer;
    std::string UpdateServerName = ConfigDeployment::kUpdateServer;
    uint32_t NetworkScanInterval = 3600;  // seconds
    std::vector<ConfigLocaleClass> Localizations;
};

class ChapterGenerationConfig : public VekXmlBound<ChapterGenerationConfig> {
public:
    static constexpr const char* kXmlTypeName = "ChapterGenerationConfig";
    static constexpr bool kXmlChecksType = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("DurationGreaterThan", &ChapterGenerationConfig::DurationGreaterThan);
        t.Member("Chapters", &ChapterGenerationConfig::Chapters);
    }
    ChapterGenerationConfig() = default;
    ChapterGenerationConfig(uint32_t durationGreaterThan, uint32_t chapters)
        : DurationGreaterThan(durationGreaterThan), Chapters(chapters) {}
    uint32_t DurationGreaterThan = 0;
    uint32_t Chapters = 0;
};

struct ServerConfigClass {
    static constexpr const char* kXmlTypeName = "ServerConfigClass";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        using C = ServerConfigClass;
        t.Member("MaxScanDelta", &C::MaxScanDelta, kConfigUnsetNumber);
        t.Member("MaxTestClients", &C::MaxTestClients);
        t.Member("DatabaseResetIntervalInDays", &C::DatabaseResetIntervalInDays,
                 kConfigUnsetNumber);
        t.Member("DatabaseMaintenanceIntervalInDays", &C::DatabaseMaintenanceIntervalInDays,
                 kConfigUnsetNumber);
        t.Member("DatabaseMaintenanceDeletionThreshold", &C::DatabaseMaintenanceDeletionThreshold,
                 kConfigUnsetNumber);
        t.Member("ProcessingParam", &C::ProcessingParam);
        t.Member("ChapterGeneration", &C::ChapterGeneration);
    }
    uint32_t MaxScanDelta = 256;
    uint32_t MaxTestClients = 0;
    uint32_t DatabaseResetIntervalInDays = 90;
    uint32_t DatabaseMaintenanceIntervalInDays = 14;
    uint32_t DatabaseMaintenanceDeletionThreshold = 1024;
    uint32_t ProcessingParam = 0;
    std::vector<ChapterGenerationConfig> ChapterGeneration = {{300, 12}, {120, 4}, {0, 1}};
};

// Only the trusted CA file: the program holds no private key or client
// certificate of its own.
struct TlsConfig {
    static constexpr const char* kXmlTypeName = "TlsConfig";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("TrustedCAsFile", &TlsConfig::TrustedCAsFile);
    }
    std::string TrustedCAsFile = "HalvaneMediaRootCA.pem";  // in the resource folder
};

struct ClientConfigClass {
    static constexpr const char* kXmlTypeName = "ClientConfigClass";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        using C = ClientConfigClass;
        t.Member("PeerListUpdateInterval", &C::PeerListUpdateInterval, kConfigUnsetNumber);
        t.Member("MaxContentCacheMBytes", &C::MaxContentCacheMBytes, kConfigUnsetNumber);
        t.Member("ZdpReceiveTimeout", &C::ZdpReceiveTimeout, kConfigUnsetNumber);
        t.Member("TlsEnabled", &C::TlsEnabled, true);
        t.Member("TlsClientAuthenticationEnabled", &C::TlsClientAuthenticationEnabled);
        t.Member("Tls", &C::Tls);
        t.Member("DAAPEnabled", &C::DAAPEnabled, true);
        t.Member("UPnPEnabled", &C::UPnPEnabled, true);
        t.Member("DAAPShowsLocalPeerServer", &C::DAAPShowsLocalPeerServer, true);
        t.Member("UPnPShowsLocalPeerServer", &C::UPnPShowsLocalPeerServer, true);
        t.Member("ShowRemoteTestPeer", &C::ShowRemoteTestPeer);
        t.Member("HttpServerScriptsBase", &C::HttpServerScriptsBase);
        t.Member("UseUdpDiscovery", &C::UseUdpDiscovery, true);
        t.Member("DLNATesting", &C::DLNATesting);
        t.Member("MaxPhotoServerCacheMBytes", &C::MaxPhotoServerCacheMBytes, kConfigUnsetNumber);
        t.Member("UdpDiscoveryTimeout", &C::UdpDiscoveryTimeout, 5);
        t.Member("MaxiPhotoAlbums", &C::MaxiPhotoAlbums, 70);
        t.Member("MaxVideoServerCacheMBytes", &C::MaxVideoServerCacheMBytes, kConfigUnsetNumber);
        t.Member("DemoContentBaseUrl", &C::DemoContentBaseUrl);
    }
    uint32_t PeerListUpdateInterval = 60;
    uint32_t MaxContentCacheMBytes = 256;
    uint32_t ZdpReceiveTimeout = 15000;  // milliseconds
    bool TlsEnabled = true;              // a file can never switch it off
    bool TlsClientAuthenticationEnabled = false;
    TlsConfig Tls;
    bool DAAPEnabled = true;
    bool UPnPEnabled = true;
    bool DAAPShowsLocalPeerServer = true;
    bool UPnPShowsLocalPeerServer = true;
    bool ShowRemoteTestPeer = false;
    std::string HttpServerScriptsBase;
    bool UseUdpDiscovery = true;
    bool DLNATesting = false;
    uint32_t MaxPhotoServerCacheMBytes = 256;
    uint32_t UdpDiscoveryTimeout = 5;
    uint32_t MaxiPhotoAlbums = 70;
    // Video sharing is off: no video cache, and a file never changes that.
    uint32_t MaxVideoServerCacheMBytes = 0;
    // Where the demo friend's tracks are downloaded from: an "http://" URL
    // ending in "/" that the track file names follow. No host is built in:
    // without one the demo catalogue shows and its plays fail.
    std::string DemoContentBaseUrl;
};

struct InternalConfigClass {
    static constexpr const char* kXmlTypeName = "InternalConfigClass";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("ClientStreamCount", &InternalConfigClass::ClientStreamCount, -1);
        t.Member("ServerRegistrationCount", &InternalConfigClass::ServerRegistrationCount, -1);
        t.Member("UdpPacketsToSend", &InternalConfigClass::UdpPacketsToSend, -1);
    }
    int32_t ClientStreamCount = 2;
    int32_t ServerRegistrationCount = 1;
    int32_t UdpPacketsToSend = 10;  // a file never changes it
};

// What the desktop needs of the service: its web pages, the hosts of the
// connectivity probe, the platform segment of the update path, the support
// mailbox and the address shown to users, and the staff accounts whose test
// notices are shown. Mail server settings are not here: the support mail
// goes out through the service-mail settings of the account layer.
struct DesktopConfigClass {
    static constexpr const char* kXmlTypeName = "DesktopConfigClass";
    static constexpr bool kXmlResetsOnRead = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        using C = DesktopConfigClass;
        t.Member("WebSite", &C::WebSite);
        t.Member("FaqPage", &C::FaqPage);
        t.Member("HomePage", &C::HomePage);
        t.Member("WelcomePage", &C::WelcomePage);
        t.Member("DownloadPage", &C::DownloadPage);
        t.Member("OutsideProbeHost", &C::OutsideProbeHost);
        t.Member("OutsideProbePort", &C::OutsideProbePort);
        t.Member("WebHost", &C::WebHost);
        t.Member("WebHostPort", &C::WebHostPort);
        t.Member("UpdatePlatform", &C::UpdatePlatform);
        t.Member("SupportMailbox", &C::SupportMailbox);
        t.Member("SupportAddress", &C::SupportAddress);
        t.Member("StaffName", &C::StaffNames);
    }
    std::string WebSite = ConfigDeployment::kWebSite;
    std::string FaqPage = std::string(ConfigDeployment::kWebSite) + "/faq/";
    std::string HomePage = std::string(ConfigDeployment::kWebSite) + "/";
    std::string WelcomePage = std::string(ConfigDeployment::kWebSite) + "/welcome/";
    std::string DownloadPage = std::string(ConfigDeployment::kWebSite) + "/download/";
    std::string OutsideProbeHost = ConfigDeployment::kOutsideProbeHost;
    uint16_t OutsideProbePort = 80;
    std::string WebHost = ConfigDeployment::kWebHost;
    uint16_t WebHostPort = 443;
    std::string UpdatePlatform = "linux";
    std::string SupportMailbox = "support-requests@halvane-media.invalid";
    std::string SupportAddress = "support@halvane-media.invalid";
    std::vector<std::string> StaffNames = {
        "halvaneteam", "halvanesupport", "halvanenews",  "halvaneops",
        "halvanedev",  "halvaneqa",      "halvanetest",  "halvanebuild",
        "halvaneadmin", "halvanehelp",   "halvanenotice"};
};

class ConfigXml : public VekXmlBound<ConfigXml> {
public:
    static constexpr const char* kXmlTypeName = "ConfigXml";
    static constexpr bool kXmlChecksType = true;
    template <class Table>
    static void XmlMembers(Table& t) {
        t.Member("CommonConfig", &ConfigXml::CommonConfig);
        t.Member("ServerConfig", &ConfigXml::ServerConfig);
        t.Member("ClientConfig", &ConfigXml::ClientConfig);
        t.Member("InternalConfig", &ConfigXml::InternalConfig);
        t.Member("DesktopConfig", &ConfigXml::DesktopConfig);
    }

    // The built-in values.
    ConfigXml() = default;

    // 1 when the file was read and merged into this record; 0 when it cannot
    // be opened; -2 when it does not read as a configuration document (this
    // record unchanged).
    int Load(const VekFilePath& path);
    // Writes this record as the file (declaration, document, two line ends);
    // false when the file cannot be opened or written.
    bool Save(const VekFilePath& path) const;
    // Merges a record read from a file into this one.
    void UpdateValuesFromFile(const ConfigXml& fromFile);

    CommonConfigClass CommonConfig;
    ServerConfigClass ServerConfig;
    ClientConfigClass ClientConfig;
    InternalConfigClass InternalConfig;
    DesktopConfigClass DesktopConfig;
};
