/*
 * Checks when a ProxyConfig counts as complete, and what its setters and Clear leave in the
 * fields. One test runs a table of configurations through IsComplete; the other reuses a single
 * object, so each step also shows what the step before it left behind.
 */
#include "ProxyConfig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(ProxyConfigTest, CompleteOnlyWithAReachableEntryForEachPartOfItsType) {
    const VekUtf8String name("proxy.example");
    const VekUtf8String none;
    const uint32_t address = inet_addr("192.0.2.7");
    // Address and port are in network byte order; on a little-endian machine htons(1080) is 14340.
    // The table depends only on zero or non-zero, and zero is the same in either order.
    const uint32_t port = htons(1080);
    struct Case {
        const char* name;
        ProxyConfig config;
        bool complete;
    };
    auto socks = [](const VekUtf8String& host, uint32_t a, uint32_t p) {
        ProxyConfig c;
        c.SetSocks5(host, a, p);
        return c;
    };
    auto web = [](const VekUtf8String& h, uint32_t a, uint32_t p, const VekUtf8String& sh,
                  uint32_t sa, uint32_t sp) {
        ProxyConfig c;
        c.SetWebProxy(h, a, p, sh, sa, sp);
        return c;
    };
    // Setting the type directly bypasses SetSocks5, so host, address and port keep their initial
    // values.
    ProxyConfig typeOnly;
    typeOnly.type = ProxyConfig::SOCKS5;
    // The entry itself is usable, so only the type can make this one incomplete.
    ProxyConfig unknownType = socks(name, address, port);
    unknownType.type = 5;
    // An entry needs a non-zero port and either a name or a non-zero address; a web proxy needs
    // this of both its entries.
    const Case cases[] = {
        {"no proxy", ProxyConfig(), false},
        {"SOCKS by name", socks(name, 0, port), true},
        {"SOCKS by address only", socks(none, address, htons(1080)), true},
        {"SOCKS with port 0", socks(name, address, 0), false},
        {"SOCKS with neither name nor address", socks(none, 0, port), false},
        {"SOCKS type without entry", typeOnly, false},
        {"web proxy, both entries", web(name, 0, port, none, address, port), true},
        {"web proxy without HTTPS entry", web(name, address, port, none, 0, 0), false},
        {"web proxy, HTTPS port 0", web(name, address, port, name, address, 0), false},
        {"web proxy without HTTP entry", web(none, 0, port, name, address, port), false},
        {"web proxy, HTTP port 0", web(name, address, 0, name, address, port), false},
        {"type 5", unknownType, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.config.IsComplete(), c.complete) << c.name;
}

TEST(ProxyConfigTest, SocksDropsTheHttpsEntryAndClearEmptiesEverything) {
    ProxyConfig config;
    // Six different numbers, so a value left over or stored in the wrong field shows up below.
    config.SetWebProxy(VekUtf8String("http"), 1, 2, VekUtf8String("https"), 3, 4);
    // No Clear in between: SetSocks5 itself has to reset the HTTPS fields.
    config.SetSocks5(VekUtf8String("socks"), 5, 6);
    EXPECT_EQ(config.type, ProxyConfig::SOCKS5);
    EXPECT_EQ(config.host.ToStdString(), "socks");
    EXPECT_EQ(config.address, 5u);
    EXPECT_EQ(config.port, 6u);
    EXPECT_TRUE(config.httpsHost.IsEmpty());
    EXPECT_EQ(config.httpsAddress, 0u);
    EXPECT_EQ(config.httpsPort, 0u);
    config.Clear();
    EXPECT_EQ(config.type, ProxyConfig::NONE);
    EXPECT_TRUE(config.host.IsEmpty());
    EXPECT_EQ(config.address, 0u);
    EXPECT_EQ(config.port, 0u);
}

}  // namespace
