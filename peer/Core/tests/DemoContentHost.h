#pragma once
// A demo content host on 127.0.0.1 for the demo friend's tests: nginx, in
// the foreground as one process, serving tracks that the project's own
// script makes with sox and lame into a temporary folder. It answers byte
// ranges, or, like some hosts, ignores them and sends every track whole.

#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <type_traits>

namespace demohost {

class DemoContentHost {
public:
    enum class Ranges { kAnswered, kIgnored };

    // Makes the tracks numbered in `tracks` (for example "1") and starts nginx.
    explicit DemoContentHost(const std::string& tracks = "1", Ranges ranges = Ranges::kAnswered) {
        const std::string www = _folder.File("www");
        const std::string demo = www + "/demo";
        // CTest names the checkout, where the script is.
        const char* root = std::getenv("HALVANE_SOURCE_DIR");
        EXPECT_NE(root, nullptr);
        std::string output;
        const int made = root ? RunProgram({"bash", std::string(root) + "/scripts/make-demo-tracks.sh", demo, tracks},
                                           "", &output)
                              : -1;
        EXPECT_EQ(made, 0) << output;
        mkdir(_folder.File("logs").c_str(), 0700);
        std::string error;
        _ok = made == 0 && _nginx.StartListening(
                               [&](uint16_t port, std::string&) {
                                   WriteTextFile(_folder.File("nginx.conf"), config(port, www, ranges));
                                   return std::vector<std::string>{"nginx", "-p", _folder.Path(), "-e",
                                                                   _folder.File("logs/error.log"), "-c",
                                                                   _folder.File("nginx.conf")};
                               },
                               _folder.File("nginx.out"), error);
        EXPECT_TRUE(_ok) << error;
    }
    ~DemoContentHost() { _nginx.Stop(); }

    bool Ok() const { return _ok; }
    // The base URL of the tracks: "<base><n>-<variant>.mp3".
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_nginx.Port()) + "/demo/"; }
    std::string TrackPath(int track, int rate) const {
        return _folder.File("www/demo/" + std::to_string(track) + "-" + std::to_string(rate) + ".mp3");
    }
    std::string Track(int track, int rate) const { return ReadTextFile(TrackPath(track, rate)); }

private:
    static std::string config(uint16_t port, const std::string& root, Ranges ranges) {
        return "daemon off;\nmaster_process off;\nworker_processes 1;\npid nginx.pid;\n"
               "error_log logs/error.log;\nevents { worker_connections 32; }\n"
               "http {\n  access_log logs/access.log;\n  client_body_temp_path tmp-body;\n"
               "  proxy_temp_path tmp-proxy;\n  fastcgi_temp_path tmp-fastcgi;\n  uwsgi_temp_path tmp-uwsgi;\n"
               "  scgi_temp_path tmp-scgi;\n  types { audio/mpeg mp3; }\n" +
               std::string(ranges == Ranges::kIgnored ? "  max_ranges 0;\n" : "") +
               "  server {\n    listen 127.0.0.1:" +
               std::to_string(port) + ";\n    root " + root + ";\n  }\n}\n";
    }

    TempFolder _folder{"halvane-demohost"};
    ServiceProcess _nginx;
    bool _ok = false;
};

// A test fixture base with one host for its whole suite (making the tracks
// takes seconds): `Host()` in the tests.
template <class Base, DemoContentHost::Ranges kRanges = DemoContentHost::Ranges::kAnswered>
class WithDemoContentHost : public Base {
public:
    static void SetUpTestSuite() { _host = new DemoContentHost("1", kRanges); }
    static void TearDownTestSuite() {
        delete _host;
        _host = nullptr;
    }

protected:
    static DemoContentHost& Host() { return *_host; }

private:
    static DemoContentHost* _host;
};
template <class Base, DemoContentHost::Ranges kRanges>
DemoContentHost* WithDemoContentHost<Base, kRanges>::_host = nullptr;

// Both kinds of host, for typed tests over WithDemoContentHost<Base, T::value>.
using HostKinds = ::testing::Types<std::integral_constant<DemoContentHost::Ranges, DemoContentHost::Ranges::kAnswered>,
                                   std::integral_constant<DemoContentHost::Ranges, DemoContentHost::Ranges::kIgnored>>;

}  // namespace demohost
