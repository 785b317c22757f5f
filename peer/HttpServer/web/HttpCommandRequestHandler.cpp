// "/Shutdown", "/Restart" and "/Options": the remote control of the desktop
// application, for this computer's own programs only. Any device of the
// local network reaches the web API, and any page the user opens can make
// the browser send requests to it; neither may stop the application, change
// the account or share the library. So a command needs the per-run token,
// which only this user's programs can read, over a loopback connection, as
// a POST (a page's image or link cannot send one) whose Host and Origin name
// this server. Parameters come in the body: a query would end up in logs and
// browser histories. Nothing here traces the parameters.

#include "HttpStatusRequestHandlers.h"

#include "BuddyListXml.h"
#include "ConfigManager.h"
#include "HttpControlToken.h"
#include "HttpOutcome.h"
#include "HttpRequestPath.h"
#include "UiWrapperInterface.h"
#include "VekTrace.h"

#include <cstring>
#include <functional>

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// What one option sees: its form (the request body), the shell's bridge
// (may be null) and the answer, for an option that writes its own.
struct Option {
    const std::string& form;
    UiWrapperInterface* ui;
    HttpResponse& response;
    bool answered = false;

    std::string Field(const char* name) const { return HttpRequestHandler::FindField(form, name).value_or(""); }
};

bool withUi(const Option& option, const std::function<bool(UiWrapperInterface&)>& call) {
    return option.ui != nullptr && call(*option.ui);
}

bool loginInfo(Option& option) {
    if (!TheConfig)
        return false;
    // Every store is made; the answer says whether all of them succeeded.
    bool stored = TheConfig->SetScreenName(option.Field("Login_Info"));
    stored = TheConfig->SetPassword(option.Field("Password")) && stored;
    stored = TheConfig->SetAutoLogon(ConfigManager::LoginStyle_Automatic) && stored;
    const std::string location = option.Field("Computer_Name");
    if (!location.empty())
        stored = TheConfig->SetLocation(location) && stored;
    return stored;
}

bool computerName(Option& option) { return TheConfig && TheConfig->SetLocation(option.Field("Computer_Name")); }

bool musicSharing(Option& option) {
    const int32_t type = HttpRequestHandler::ToSigned(option.Field("Music_Sharing"));
    return TheConfig && TheConfig->SetMusicFileSharingType(static_cast<ConfigManager::FileSharingType>(type));
}

bool accessList(Option& option) {
    if (!TheConfig)
        return false;
    BuddyList friends;
    TheConfig->GetBuddyList(friends);
    const std::string action = option.Field("ACL");
    if (action == "get") {
        std::string text;
        if (!SerializeBuddyList(friends, text)) {
            VEK_ERROR("Failed to serialize buddy list");
            return false;
        }
        option.response.SetBody(text);
        option.response.SetContentType("text/xml");
        option.answered = true;
        return true;
    }
    if (action != "set")
        return false;
    const std::string user = option.Field("user");
    bool isFriend = false;
    for (const Buddy& buddy : friends.buddies)
        isFriend = isFriend || buddy.name == user;
    if (!isFriend)
        return false;
    return withUi(option, [&](UiWrapperInterface& ui) {
        return ui.SetBuddyACL(user, option.Field("music") == "true", option.Field("photo") == "true",
                              option.Field("video") == "true");
    });
}

// The option is the first whose name begins the form, in this order.
const struct {
    const char* prefix;
    std::function<bool(Option&)> run;
} kOptions[] = {
    {"Login_Info", loginInfo},
    {"Invite_User",
     [](Option& o) { return withUi(o, [&](UiWrapperInterface& ui) { return ui.InviteUser(o.Field("Invite_User")); }); }},
    {"Delete_User",
     [](Option& o) { return withUi(o, [&](UiWrapperInterface& ui) { return ui.DeleteUser(o.Field("Delete_User")); }); }},
    {"Accept_User",
     [](Option& o) {
         return withUi(o, [&](UiWrapperInterface& ui) { return ui.AcceptUserInvitation(o.Field("Accept_User")); });
     }},
    {"Reject_User",
     [](Option& o) {
         return withUi(o, [&](UiWrapperInterface& ui) { return ui.RejectUserInvitation(o.Field("Reject_User")); });
     }},
    {"Account_Name",
     [](Option& o) {
         return withUi(o, [&](UiWrapperInterface& ui) {
             return ui.SetNameAndEmail(o.Field("Account_Name"), o.Field("Account_Email"));
         });
     }},
    {"Computer_Name", computerName},
    {"Music_Sharing", musicSharing},
    {"ACL", accessList},
};

void answerText(HttpResponse& response, const std::string& text) {
    response.SetContentType("text/plain");
    response.SetBody(text);
}

}  // namespace

int HttpCommandRequestHandler::Admit(const HttpRequest& request, const HttpRequestContext& context,
                                     const HttpControlToken* token) {
    if (context.remoteAddress != kLoopback || context.localAddress != kLoopback)
        return 403;
    const std::string* presented = request.headers.Get(HttpControlToken::kHeaderName);
    if (!token || !presented || !token->Matches(*presented))
        return 403;
    if (!request.url.query.empty())
        return 403;
    const std::string port = std::to_string(context.localPort);
    const std::string* host = request.headers.Get("Host");
    if (!host || (*host != std::string(kLoopback) + ":" + port && *host != "localhost:" + port))
        return 403;
    const std::string* origin = request.headers.Get("Origin");
    if (origin && *origin != "http://" + *host)
        return 403;
    return request.method == "POST" ? 0 : 405;
}

int HttpCommandRequestHandler::SetupResponse(HttpRequest& request, const HttpRequestContext& context,
                                             HttpResponse& response) {
    const int refusal = Admit(request, context, _token);
    if (refusal != 0) {
        VEK_WARNING("HttpCommandRequestHandler: remote-control request from %s refused (%d)",
                    context.remoteAddress.c_str(), refusal);
        HttpAnswerOutcome(response, refusal == 405 ? HttpOutcome::kMethodNotAllowed : HttpOutcome::kForbidden);
        if (refusal == 405)
            response.Headers().Set("Allow", "POST");
        return 0;
    }
    std::vector<std::string> pieces = SplitRequestPath(request.path);
    if (pieces.size() >= 2)
        pieces.erase(pieces.begin());
    if (pieces.size() != 1) {
        AnswerNotFound(response);
        return 0;
    }
    const std::string& command = pieces[0];
    const std::shared_ptr<UiWrapperInterface> ui = GetUiWrapper();
    if (command == "Shutdown" || command == "Restart") {
        const bool shutdown = command == "Shutdown";
        VEK_INFO("HttpCommandRequestHandler: %s", command.c_str());
        const bool accepted = ui && (shutdown ? ui->Shutdown() : ui->Restart());
        answerText(response, !accepted ? "FAILED" : shutdown ? "Shutdown initiated..." : "Restart initiated...");
        return 0;
    }
    if (command != "Options" || request.body.empty()) {
        AnswerNotFound(response);
        return 0;
    }
    Option option{request.body, ui.get(), response};
    bool done = false;
    for (const auto& row : kOptions) {
        if (request.body.compare(0, std::strlen(row.prefix), row.prefix) == 0) {
            VEK_INFO("HttpCommandRequestHandler: option %s", row.prefix);
            done = row.run(option);
            break;
        }
    }
    if (!option.answered)
        answerText(response, done ? "OK" : "FAILED");
    return 0;
}
