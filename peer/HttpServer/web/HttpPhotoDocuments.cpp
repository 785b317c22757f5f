// The photo documents of the browse pages and of the viewer's XML API: the
// text of a photo's element and its image URLs on the "/View" path.

#include "HttpRequestHandler.h"

#include "ClientCache.h"
#include "FileTypeUtils.h"
#include "HttpXmlElement.h"
#include "VekTrace.h"
#include "XFile.h"

#include <algorithm>

namespace {

// "http://host:port" with the path in its URL form and the query as it is.
std::string imageUrl(const std::string& host, uint16_t port, const std::string& path, const std::string& query) {
    // The query is passed on unencoded, so callers hand in text that is already in its URL form.
    HttpUrl url;
    url.scheme = "http";
    url.host = host;
    url.port = port;
    // EncodeName leaves "/" alone, so a whole path can go through it at once: "/Browse/Photos/My
    // Pics" becomes "/Browse/Photos/My%20Pics".
    url.path = HttpRequestHandler::EncodeName(path);
    url.query = query;
    return url.ToString();
}

}  // namespace

// The test of file.photo is what lets AddPhotoDetails dereference it; a file typed as a photo but
// without details is not one here.
bool HttpRequestHandler::IsPhoto(const XFile& file) {
    return !file.isFolder && file.GetMediaType() == XMEDIA_TYPE_PHOTO && file.photo;
}

// Needs a file whose photo is set; GeneratePhotoXml makes sure of it with IsPhoto.
void HttpRequestHandler::AddPhotoDetails(HttpXmlElement& element, const XFile& file) {
    const XPhoto& photo = *file.photo;
    element.AddText("DisplayName", file.displayName)
        .AddNumber("Width", photo.width)
        .AddNumber("Height", photo.height)
        .AddNumber("DateTaken", photo.dateTaken);
    const std::pair<const char*, const std::string*> kOptional[] = {
        {"Title", &photo.title},           {"Subject", &photo.subject},         {"Tags", &photo.tags},
        {"Comments", &photo.comments},     {"CameraMaker", &photo.cameraMaker}, {"CameraModel", &photo.cameraModel},
        {"Location", &photo.location},
    };
    for (const auto& text : kOptional)
        if (!text.second->empty())
            element.AddText(text.first, *text.second);
    // A latitude and longitude of -1 together mean that no position is known. One of them alone
    // may be a real coordinate: -1 and 10 are written, -1 and -1 are left out.
    if (photo.latitude != -1 || photo.longitude != -1)
        element.AddNumber("Latitude", photo.latitude).AddNumber("Longitude", photo.longitude);
}

void HttpRequestHandler::GeneratePhotoXml(uint32_t peerId, const XFileList& photos, const XPhotoProfile& profile,
                                          const std::string& host, uint16_t port, HttpXmlElement& parent,
                                          bool withClientProfile) {
    // Ends in "&" so that imageSize can follow directly. HttpPlayRequestHandler reads
    // clientProfile back from the URL and puts it in place of the User-Agent.
    const std::string prefix = withClientProfile ? "clientProfile=" + profile.profileName + "&" : std::string();
    for (const auto& file : photos) {
        if (!IsPhoto(*file))
            continue;
        HttpXmlElement& element = parent.AddChild("Photo");
        element.SetAttribute("Id", std::to_string(file->id));
        const auto& formats = profile.fileFormatsSupported;
        // A type the profile does not list gets the extension "jpg", and so does a listed one
        // without a known extension. Photo 345 of friend 7 then becomes "/View/7/345.jpg", from
        // which HttpPlayRequestHandler takes just the digits.
        const bool listed = std::find(formats.begin(), formats.end(), file->fileType) != formats.end();
        const char* extension = listed ? FileTypeUtils::MapFileTypeToFileExtension(file->fileType) : nullptr;
        const std::string path = "/View/" + std::to_string(peerId) + "/" + std::to_string(file->id) + "." +
                                 (extension && *extension ? extension : "jpg");
        element.AddText("LargeImageURL", imageUrl(host, port, path, prefix + "imageSize=largeImage"))
            .AddText("MediumImageURL", imageUrl(host, port, path, prefix + "imageSize=mediumImage"))
            .AddText("SmallImageURL", imageUrl(host, port, path, prefix + "imageSize=smallImage"));
        AddPhotoDetails(element, *file);
    }
}

std::string HttpRequestHandler::FormatPhotoResponse(const HttpRequest& request, const HttpRequestContext& context,
                                                    uint32_t peerId, const XFileList& photos,
                                                    const XFileList& folders) {
    std::unique_ptr<HttpXmlElement> root = FriendRoot("Photos", peerId);
    std::string host;
    uint16_t port = 0;
    RequestHostPort(request, context, host, port);
    for (const auto& folder : folders) {
        // The folder's link leads back into the browse pages: a displayPath of "2019", "Rome"
        // gives "/Browse/Photos/2019/Rome".
        std::string path = "/Browse/Photos";
        for (const std::string& name : folder->displayPath)
            path += "/" + name;
        root->AddChild("PhotoFolder")
            .AddText("URL", imageUrl(host, port, path, std::string()))
            .AddText("DisplayName", folder->displayName);
    }
    // The profile is a fixed one, not chosen by the request's User-Agent. Passing true below
    // writes its name into the image URLs, so the later image requests ask for the same profile.
    const XPhotoProfile& profile = GetClientCache().GetXPhotoProfile("HTTP", nullptr);
    GeneratePhotoXml(peerId, photos, profile, host, port, *root, true);
    return root->Serialize();
}
