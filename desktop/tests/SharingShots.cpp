// Shows one of the sharing forms in a real X session, with a configuration
// of its own in a private desktop session, for the GUI-session screenshots:
//   Desktop_SharingShots music|playlists|photo|items|video
// "playlists" is the music form with the playlist group filled from the
// preferences below; "items" the photo form on a generated photo library
// with its events, albums and faces.

#include "DesktopResources.h"
#include "DesktopTestSupport.h"
#include "GuiReady.h"
#include "MusicSharingSettingsWidget.h"
#include "PhotoSharingSettingsWidget.h"
#include "VideoSharingSettingsWidget.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Config = ConfigManager;

std::vector<VekFilePath> Paths(std::initializer_list<const char*> texts) {
    std::vector<VekFilePath> paths;
    for (const char* text : texts)
        paths.push_back(VekFilePath(text));
    return paths;
}

// The shown preferences: playlists and photo items of a library already scanned.
void FillPreferences(ConfigManager& config) {
    config.SetAllParsedPlaylists(Paths({"Road Trip", "Jazz Evenings", "Workout", "Piano", "Favourites"}));
    config.SetUserSelectedPlaylists(Paths({"Jazz Evenings", "Piano"}));
    config.SetFilterByUserPlaylists(true);
    config.SetAllParsedPhotoEvents(Paths({"Summer 2026", "Birthday", "Harbour Walk"}));
    config.SetUserSelectedPhotoEvents(Paths({"Birthday"}));
    config.SetAllParsedPhotoAlbums(Paths({"Family", "Holidays", "Garden"}));
    config.SetUserSelectedPhotoAlbums(Paths({"Holidays"}));
    config.SetAllParsedPhotoFaces(Paths({"Ann", "Ben"}));
    config.SetFilterByUserPhotoCollections(true);
}

bool MakeFolders(const std::string& home, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!QDir().mkpath(QString::fromStdString(home + "/" + name)))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QuitOnTermination();
    InitDesktopResources();
    const std::string what = argc > 1 ? argv[1] : "music";
    DesktopTestConfig config(0, 0);
    ConfigManager& cfg = config.Config();
    const std::string home = config.Session().Home();
    TempFolder library{"halvane-photo-library"};
    if (!MakeFolders(home, {"Music/Rock", "Music/Classical", "Pictures", "Videos"})) {
        fprintf(stderr, "cannot make the media folders\n");
        return 1;
    }
    FillPreferences(cfg);

    std::unique_ptr<QWidget> form;
    if (what == "music" || what == "playlists") {
        if (what == "music") {
            cfg.SetMusicFileSharingType(Config::FileSharing_DefaultFolder);
            cfg.SetMusicServerSharedFolders({VekFilePath(home + "/Music/Rock"), VekFilePath(home + "/Music/Classical")});
        } else {
            cfg.SetMusicFileSharingType(Config::iTunesLibrary);
        }
        auto music = std::make_unique<MusicSharingSettingsWidget>(nullptr, true);
        music->EnablePlayListSelection();
        form = std::move(music);
    } else if (what == "photo" || what == "items") {
        if (what == "photo") {
            cfg.SetPhotoFileSharingType(Config::FileSharing_PhotoFolders);
        } else {
            // The catalogue's presence is all the form needs to offer the library.
            if (!UsePhotoLibraryFolder(config.Session(), library.Path()) ||
                !WriteTextFile(library.File("AlbumData.xml"), "<plist version=\"1.0\"><dict/></plist>\n")) {
                fprintf(stderr, "cannot make the photo library\n");
                return 1;
            }
            cfg.SetPhotoFileSharingType(Config::iPhotoXmlLibrary);
        }
        auto photo = std::make_unique<PhotoSharingSettingsWidget>(nullptr, true);
        photo->EnableIPhotoItemsSelection();
        form = std::move(photo);
    } else if (what == "video") {
        auto video = std::make_unique<VideoSharingSettingsWidget>(nullptr, true);
        // The stored video choice always reads as nothing: show the folder choice.
        video->ui_shareMyMoviesButton->click();
        form = std::move(video);
    } else {
        fprintf(stderr, "unknown form %s\n", what.c_str());
        return 2;
    }
    GuiFirstPaint firstPaint;
    form->installEventFilter(&firstPaint);
    form->setWindowTitle(QStringLiteral("Halvane Media"));
    form->show();
    const int status = application.exec();
    form.reset();
    return status;
}
