#pragma once
// The shell's side of the remote control as the tests see it: a bridge that
// writes down every command it is given and accepts or refuses them, and
// requests made as this computer's own programs make them.

#include "AppServerTestSupport.h"
#include "UiWrapperInterface.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace appservertest {

class RecordingUiWrapper : public UiWrapperInterface {
public:
    bool Shutdown() override { return record("Shutdown"); }
    bool Restart() override { return record("Restart"); }
    bool InviteUser(const std::string& name) override { return record("InviteUser " + name); }
    bool DeleteUser(const std::string& name) override { return record("DeleteUser " + name); }
    bool AcceptUserInvitation(const std::string& name) override { return record("AcceptUserInvitation " + name); }
    bool RejectUserInvitation(const std::string& name) override { return record("RejectUserInvitation " + name); }
    bool SetNameAndEmail(const std::string& name, const std::string& email) override {
        return record("SetNameAndEmail " + name + " / " + email);
    }
    bool SetBuddyACL(const std::string& name, bool music, bool photo, bool video) override {
        return record("SetBuddyACL " + name + " music=" + std::to_string(music) + " photo=" + std::to_string(photo) +
                      " video=" + std::to_string(video));
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.clear();
    }
    void Accept(bool accept) {
        std::lock_guard<std::mutex> lock(_mutex);
        _accept = accept;
    }

private:
    bool record(const std::string& call) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(call);
        return _accept;
    }
    std::mutex _mutex;
    std::vector<std::string> _calls;
    bool _accept = true;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The web API with a token and the recording bridge registered.
class RemoteControlTest : public AppServerTest {
protected:
    void SetUp() override {
        _controlToken = HttpControlToken::Create();
        ASSERT_TRUE(_controlToken);
        // What a program of this user reads.
        _token = ReadFile(_controlToken->FilePath());
        SetUiWrapper(_ui);
        Start();
    }
    void TearDown() override {
        SetUiWrapper(nullptr);
        AppServerTest::TearDown();
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(_server->GetPort()); }

    // A form POST (or another method) as a program of this computer sends
    // it: the token and the Host, then `headers`.
    Answer Command(const std::string& target, const std::string& form = "", const std::string& headers = "",
                   const std::string& method = "POST") {
        return Raw(method, target, form, "Host: " + Host() + "\r\n" + std::string(HttpControlToken::kHeaderName) +
                                             ": " + _token + "\r\n" + headers);
    }
    Answer Raw(const std::string& method, const std::string& target, const std::string& form,
               const std::string& headers) {
        std::string request = method + " " + target + " HTTP/1.1\r\n" + headers;
        if (!form.empty())
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(form.size()) + "\r\n";
        request += "Connection: close\r\n\r\n" + form;
        return SplitAnswer(httptest::Exchange(_server->GetPort(), request));
    }

    std::shared_ptr<RecordingUiWrapper> _ui = std::make_shared<RecordingUiWrapper>();
    std::string _token;
};

}  // namespace appservertest
