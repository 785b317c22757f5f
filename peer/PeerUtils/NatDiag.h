#pragma once
// Classifies the local network's NAT with two STUN servers: six binding
// tests and a hairpin test, condensed into a 16-bit NAT category (how the
// NAT maps outgoing UDP traffic | how it filters incoming traffic) that the
// connection server uses to choose how two peers reach each other.

#include <cstdint>

class AbortCallback;

// One test's record; addresses and ports in host byte order.
struct tagNatTest {
    uint32_t testNumber;     // 1 to 6
    uint32_t localAddress;   // the address the client's socket is bound to
    uint32_t localPort;      // the client's socket port
    uint32_t mappedAddress;  // MAPPED-ADDRESS of the matching answer; 0 when none came
    uint32_t mappedPort;
    uint32_t sourceAddress;  // where the last valid answer came from, else the destination
    uint32_t sourcePort;
    uint32_t requestsSent;
};

constexpr int kNatTestCount = 6;

// NAT categories.
constexpr uint16_t kNatMappingCone = 0x1001;         // one public port for every destination
constexpr uint16_t kNatMappingSmallSteps = 0x2101;   // changes by small steps, or per server address
constexpr uint16_t kNatMappingLargeSteps = 0x2201;   // changes by more than 9 each time
constexpr uint16_t kNatFilterOpen = 0x10;            // another address and port get in
constexpr uint16_t kNatFilterAddress = 0x20;         // only another port of the same address
constexpr uint16_t kNatFilterClosed = 0x40;          // neither gets in
constexpr uint16_t kNatNone = 0x1011;                // no NAT at all
constexpr uint16_t kNatMappingTestFailed = 2;        // tests 1 to 3 got no usable answer
constexpr uint16_t kNatNotTested = 0xFFFF;           // the diagnosis did not run

// Per-test wait and total of each request, in milliseconds.
constexpr unsigned long kNatTestWaitMilliSeconds = 250;
constexpr unsigned long kNatTestTotalMilliSeconds = 2000;

// Runs the six tests (and the hairpin test when tests 1 and 6 were mapped)
// from two clients bound to `localAddress` (0: any). True when they ran,
// whatever they found; false for a zero server address or port, an abort
// already asked for, or a client that cannot be bound.
bool NatDiagnostics(unsigned long localAddress, unsigned long server1Address,
                    unsigned short server1Port, unsigned long server2Address,
                    unsigned short server2Port, tagNatTest tests[kNatTestCount], bool& hairpin,
                    AbortCallback* abortCallback);

// Resolves the servers (server 2 without a name, or one that does not
// resolve, is server 1's address plus 1), runs NatDiagnostics and returns the
// NAT category: 0xFFFF when it could not run, 2 when a mapping test failed.
uint16_t AnalyzeNatType(unsigned localAddress, const char* server1Name, unsigned short server1Port,
                        const char* server2Name, unsigned short server2Port, bool& hairpin,
                        AbortCallback* abortCallback);
