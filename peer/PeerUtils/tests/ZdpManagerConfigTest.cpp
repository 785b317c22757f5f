// The transport manager made the way the engine makes it: from the client
// section of the configuration file ("UseUdpDiscovery", "UdpDiscoveryTimeout"
// in seconds), read by the configuration manager.

#include "ConfigManager.h"
#include "ServiceProcess.h"
#include "ZdpManager.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The client section of a configuration file with `elements`, read the way
// the program reads its "-f" file.
ClientConfigClass readClientSection(const TempFolder& folder, const std::string& elements) {
    const std::string path = folder.File("config.xml");
    EXPECT_TRUE(WriteTextFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ConfigXml>"
                                    "<ClientConfig>" + elements + "</ClientConfig></ConfigXml>\n"));
    ConfigManager config;
    const char* argv[] = {"halvane-media", "-f", path.c_str()};
    EXPECT_TRUE(config.processCommandLine(3, argv, false));
    EXPECT_TRUE(config.loadConfigXml());
    return config.GetXmlDefaults().ClientConfig;
}

TEST(ZdpManagerConfig, DiscoveryFollowsTheClientSection) {
    struct Case {
        const char* name;
        const char* elements;
        bool discovery;
        unsigned timeout;
    };
    const Case cases[] = {
        {"built-in values", "", true, 5},
        {"discovery off", "<UseUdpDiscovery>false</UseUdpDiscovery>", false, 5},
        {"another time-out",
         "<UseUdpDiscovery>true</UseUdpDiscovery><UdpDiscoveryTimeout>2</UdpDiscoveryTimeout>", true,
         2},
        {"unset time-out", "<UdpDiscoveryTimeout>4294967295</UdpDiscoveryTimeout>", true, 5},
    };
    TempFolder folder("zdp-config");
    ASSERT_TRUE(folder.Valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientConfigClass client = readClientSection(folder, c.elements);
        ZdpManager manager(client.UseUdpDiscovery, client.UdpDiscoveryTimeout);
        ASSERT_TRUE(manager.Startup(false));
        EXPECT_EQ(manager.GetUdpDiscoveryPort() != 0, c.discovery);
        EXPECT_EQ(manager.GetUdpDiscoveryTimeout(), c.timeout);
        manager.Shutdown();
        EXPECT_TRUE(manager.WaitShutdownCompletion());
    }
}

}  // namespace
