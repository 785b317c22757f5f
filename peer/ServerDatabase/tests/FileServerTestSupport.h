#pragma once
// What the file server tests share: a configuration sharing music from
// folders (photos not shared), songs made with sox and lame and linked into
// generated trees, a running file server, its database read with the sqlite3
// tool while the server writes, and the database's clock moved on so that
// interval rules come due.

#include "FileServer.h"
#include "FileSystemChangeMonitor.h"
#include "MediaDatabaseTestSupport.h"
#include "MusicFixtures.h"
#include "VekClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fileserver {

// Waits for a condition the file server's thread brings about: a functional
// wait with a generous bound, not a measure of speed.
inline bool Eventually(const std::function<bool()>& condition, int boundSeconds = 60) {
    for (int i = 0; i < boundSeconds * 20; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class FileServerTest : public mediadb::MediaDatabaseTest {
protected:
    FileServerTest() {
        EXPECT_TRUE(Config().SetMusicFileSharingType(ConfigManager::FileSharing_MusicFolders));
        EXPECT_TRUE(Config().SetPhotoFileSharingType(ConfigManager::FileSharing_None));
    }
    ~FileServerTest() override {
        Stop();
        FileSystemChangeMonitor::SetWatchLimitForTest(0);
    }

    std::string Media(const std::string& name) const { return _media.File(name); }
    void Folder(const std::string& name) { ASSERT_EQ(0, mkdir(Media(name).c_str(), 0700)) << name; }
    void MakeSong(const std::string& name) {
        if (_song.empty()) {
            _song = _media.File("song.mp3");
            const std::string wav = _media.File("tone.wav");
            ASSERT_TRUE(MakeSine(wav, 44100, 2, "1"));
            ASSERT_TRUE(RunTool({"lame", "--quiet", "-b", "128", wav, _song}));
            unlink(wav.c_str());
        }
        ASSERT_EQ(0, link(_song.c_str(), Media(name).c_str())) << name;
    }
    // 20 folders of `count` / 20 songs each.
    void MakeLibrary(const std::string& root, int count) {
        Folder(root);
        for (int i = 0; i < count; ++i) {
            const std::string album = root + "/album" + std::to_string(i % 20);
            if (i < 20)
                Folder(album);
            MakeSong(album + "/t" + std::to_string(i) + ".mp3");
        }
    }
    void Share(std::initializer_list<const char*> folders) {
        std::vector<VekFilePath> paths;
        for (const char* folder : folders)
            paths.emplace_back(Media(folder));
        ASSERT_TRUE(Config().SetMusicServerSharedFolders(paths));
    }
    void Start(unsigned maxChangePerDelta = 256) {
        _server = std::make_unique<FileServer>(Peer("alice", "Study"), VekFilePath(_folder.Path()), 30,
                                               maxChangePerDelta);
        ASSERT_TRUE(_server->Startup(false));
    }
    void Stop() {
        if (!_server)
            return;
        _server->Shutdown();
        _server->WaitShutdownCompletion();
        _server.reset();
    }
    // Moves the database's clock on, so that interval rules come due.
    void Advance(int seconds) {
        _now += seconds;
        TheTestClock().PinWall(_now);
    }
    bool Live(const std::string& handle) {
        return Query("select count(*) from XFILES where RevisionDeleted is null and FileHandle = '" + handle + "'") ==
               "1";
    }
    // A query while the server may be writing: the tool waits its turn.
    std::string Query(const std::string& sql) {
        std::string output;
        EXPECT_EQ(0, RunProgram({"sqlite3", "-cmd", ".timeout 30000", File(), sql}, "", &output)) << sql << output;
        if (!output.empty() && output.back() == '\n')
            output.pop_back();
        return output;
    }
    // Whether the record's revision is closed (friends can see it).
    bool Published(const std::string& handle) {
        return Query("select count(*) from XFILES join REVISIONS on Revision = RevisionAdded where RevisionDeleted is "
                   "null and FileHandle = '" + handle + "'") == "1";
    }

    TempFolder _media{"halvane-served"};
    std::string _song;
    std::unique_ptr<FileServer> _server;
};

}  // namespace fileserver
