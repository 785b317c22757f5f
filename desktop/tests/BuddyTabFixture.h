#pragma once
// The friends list inside a main window offscreen, signed in as "una": the
// account layer's results arrive through the recording provider's callbacks,
// the peer engine's online list and statistics are scripted, and the wait
// animation is stopped so that a test steps it by calling frameChanged.

#include "AccountManager.h"
#include "BuddyTabWidget.h"
#include "DesktopIntervals.h"
#include "DesktopTestSupport.h"
#include "MainWindow.h"
#include "MainWindowTabs.h"
#include "PeerInterface.h"
#include "RecordingProvider.h"
#include "TraceCapture.h"
#include "XFileEnums.h"

#include <QApplication>
#include <QListWidget>
#include <QMovie>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace buddytest {

inline VekRosterItem Item(const std::string& name, int status, bool active = true,
                          std::vector<std::string> groups = {"Music"}) {
    VekRosterItem item;
    item.name = name;
    item.status = static_cast<VekRosterItem::Status>(status);
    item.active = active;
    item.groups = std::move(groups);
    return item;
}

inline PeerItem Online(const std::string& name, const std::string& location, uint32_t id) {
    PeerItem item;
    item.Id = id;
    item.ScreenName = name;
    item.Location = location;
    return item;
}

inline MediaStats Files(uint32_t music, uint32_t photo, uint32_t video = 0) {
    MediaStats stats;
    stats.mediaTypes = (music ? 1 : 0) | (photo ? 2 : 0) | (video ? 4 : 0);
    stats.musicFiles = music;
    stats.photoFiles = photo;
    stats.videoFiles = video;
    return stats;
}

inline PeerStats PeerEntry(const std::string& name, const std::string& location, uint32_t id,
                           MediaStats local, MediaStats remote, int32_t load = 0) {
    PeerStats entry;
    entry.peer.screenName = name;
    entry.peer.location = location;
    entry.peerId = id;
    entry.peerLoad = load;
    entry.localStats = local;
    entry.remoteStats = remote;
    return entry;
}

class BuddyTabFixture : public ::testing::Test {
protected:
    static constexpr const char* kSelf = "una";
    static constexpr const char* kSelfLocation = "Attic";

    // `common`, `desktop`: elements of the configuration file's common and
    // desktop sections.
    explicit BuddyTabFixture(const std::string& common = "", const std::string& desktop = "")
        : config(9, 9, common, desktop),
          manager([this](AccountManagementProviderCallbacks& made) {
              callbacks = &made;
              auto recording = std::make_unique<RecordingProvider>(made);
              provider = recording.get();
              return recording;
          }) {
        AccountManager::_sInstance = &manager;
        PeerInterface::CacheReads reads;
        reads.onlinePeers = [this](std::vector<PeerItem>& list) {
            ++onlineReads;
            list = online;
            return onlineAnswers;
        };
        reads.stats = [this](Stats& out) {
            if (!statsAnswer)
                return false;
            out.localTotalStats = localTotal;
            out.remoteTotalStats = remoteTotal;
            out.peerStats.emplace() = peerStats;
            return true;
        };
        PeerInterface::SetCacheReadsForTest(reads);
        config.Config().SetLocation(VekUtf8String(kSelfLocation));
        window = std::make_unique<MainWindow>(nullptr, QString());
        tab = window->tabs().m_buddyTabWidget;
        tab->Animation()->stop();
        QApplication::processEvents();
        AccountLoginParameters parameters;
        parameters.screenName = kSelf;
        parameters.password = "pw";
        window->m_userSession.Login(parameters);
        window->m_userSession.OnLoggedIn(0x0100007f);
    }
    ~BuddyTabFixture() override {
        // The sign-in queued a start of the engine on the interface's thread;
        // a stop queued behind it, waited for, leaves no run thread behind to
        // read this test's configuration or the engine's globals once the
        // test (or the process) has ended.
        EXPECT_TRUE(RunOnObjectThread(PeerInterface::GetInstance(),
                                      [] { PeerInterface::GetInstance()->StopPeer(false); }))
            << "the engine's stop did not run";
        window.reset();
        PeerInterface::SetCacheReadsForTest({});
        AccountManager::_sInstance = nullptr;
        SetDesktopIntervalScaleForTest(1);
    }

    // Hands the roster to the account layer's callbacks as the provider
    // would, and runs the GUI loop until the refresh it schedules has read
    // the online list.
    void Deliver(const std::vector<VekRosterItem>& items) {
        VekRoster roster(items.begin(), items.end());
        const int before = onlineReads;
        callbacks->RosterUpdate(roster);
        RunUntil([&] { return onlineReads > before; });
    }
    void DeliverAttributes(const std::string& name, const std::string& email, const std::string& fullName) {
        callbacks->RetrieveAccountAttributesComplete(AccountWithAttributes{name, email, fullName});
        RunUntil([&] {
            return tab->Maps()->attributes.contains(QString::fromStdString(name));
        });
    }
    // Runs the GUI loop until `done` holds (bounded, so a broken test fails).
    template <class Condition>
    bool RunUntil(Condition done) {
        return WaitUntil([&] {
            QApplication::processEvents();
            return done();
        });
    }
    bool ProviderSaw(const std::string& event) {
        return RunUntil([&] { return provider->log.Has(event); });
    }

    // The rows' texts top to bottom.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < tab->ui_buddyList->count(); ++i)
            rows.push_back(tab->ui_buddyList->item(i)->text().toStdString());
        return rows;
    }
    QListWidgetItem* Row(const QString& text) const {
        const auto found = tab->ui_buddyList->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.front();
    }
    const BuddyState* Person(const QString& name) const {
        for (const BuddyState& person : tab->m_buddyStateList)
            if (person.name == name)
                return &person;
        return nullptr;
    }

    DesktopTestConfig config;
    AccountManagementProviderCallbacks* callbacks = nullptr;
    RecordingProvider* provider = nullptr;
    AccountManager manager;
    std::unique_ptr<MainWindow> window;
    BuddyTabWidget* tab = nullptr;

    // The scripted engine.
    std::vector<PeerItem> online;
    bool onlineAnswers = true;
    int onlineReads = 0;
    bool statsAnswer = true;
    MediaStats localTotal;
    MediaStats remoteTotal;
    std::vector<PeerStats> peerStats;
};

}  // namespace buddytest
