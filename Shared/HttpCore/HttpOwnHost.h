#pragma once
// Whether a request's "Host" field names this computer: a page of another
// site whose name was rebound to one of this computer's addresses sends its
// own name there, and must not read the local servers.

#include <string>
#include <vector>

class HttpOwnHost {
public:
    // True for "localhost", a loopback address, an address of one of this
    // computer's interfaces or `localAddress` (the connection's own end),
    // IPv6 ones in brackets, this computer's host name or its first label,
    // each with or without ".local", and `extraNames`; any port, any case,
    // one final dot allowed. Anything else, an empty or malformed value
    // included, is false.
    static bool Names(const std::string& host, const std::string& localAddress,
                      const std::vector<std::string>& extraNames = {});

    // The name part of a "Host" value in lower case without its port, its
    // brackets or a final dot; false when the value is malformed.
    static bool SplitName(const std::string& host, std::string& name, bool& ipv6);
};
