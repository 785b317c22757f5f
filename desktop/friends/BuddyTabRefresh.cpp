// The friends list's refresh: the peer engine's online list and statistics
// merged into the person records, the media line, the rebuilt rows and the
// invite line.

#include "BuddyTabWidget.h"

#include "ConfigManager.h"
#include "DesktopIntervals.h"
#include "PeerInterface.h"
#include "VekTrace.h"

#include <QTimer>

#include <algorithm>
#include <iterator>

namespace {

// Videos are left out: 10 tracks, 5 photos and 3 videos give 15. The rows' progress is worked out
// from these sums.
uint32_t mediaFiles(const MediaStats& stats) {
    return stats.musicFiles + stats.photoFiles;
}

bool anyFiles(const MediaStats& stats) {
    return stats.musicFiles != 0 || stats.photoFiles != 0 || stats.videoFiles != 0;
}

// The match is exact, including case. The pointer refers into the list itself, so it must not be
// kept across a change to the list; null means nobody has that name.
BuddyState* findPerson(BuddyStateList& people, const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    for (BuddyState& person : people)
        if (person.name == wanted)
            return &person;
    return nullptr;
}

}  // namespace

// The order matters. mergeOnlinePeers resets the statistics of the listed computers,
// mergeStatistics fills them in again, rebuildList draws them and counts the friends, and
// updateInviteLine uses that count.
void BuddyTabWidget::updateBuddyList() {
    VEK_DEBUG("BuddyTabWidget::updateBuddyList()");
    if (m_peerInterface == nullptr)
        return;
    // The timer is made on the first call that has a peer interface and from then on calls this
    // method again. Later calls find it set and do not start a second one.
    if (m_refreshTimer == nullptr) {
        m_refreshTimer = new QTimer(this);
        connect(m_refreshTimer, &QTimer::timeout, this, &BuddyTabWidget::updateBuddyList);
        m_refreshTimer->start(DesktopIntervalMs(DesktopInterval::FifteenSeconds));
    }
    // False means there is no list and nobody to show, so rows, media line and invite line stay as
    // they are.
    if (!mergeOnlinePeers())
        return;
    mergeStatistics();
    rebuildList();
    updateInviteLine();
}

bool BuddyTabWidget::mergeOnlinePeers() {
    std::vector<PeerItem> online;
    // A failed call counts as an empty online list once people are known, so they are shown
    // offline instead of keeping a stale presence.
    if (!m_peerInterface->GetOnlinePeerList(online)) {
        if (m_buddyStateList.isEmpty()) {
            VEK_WARNING("Everyone is offline");
            return false;
        }
        online.clear();
    }
    if (online.empty()) {
        for (BuddyState& person : m_buddyStateList) {
            // Only Online is changed, so pending invitations and people over the limit keep their
            // state, while everyone loses their computers.
            if (person.state == BuddyState::Online)
                person.state = BuddyState::Offline;
            person.locations.clear();
        }
        return true;
    }
    for (const PeerItem& item : online) {
        BuddyState* person = findPerson(m_buddyStateList, item.ScreenName);
        if (person == nullptr) {
            VEK_WARNING("Peer reported presence for buddy %s which is missing from the roster",
                        item.ScreenName.c_str());
            continue;
        }
        // People over the limit get neither the online state nor any computers, even when the peer
        // engine reports them.
        if (person->state == BuddyState::ExceedsLimit || person->state == BuddyState::ExceedsLimitPending) {
            VEK_INFO("Peer reported presence for buddy %s which exceeds the roster maximum",
                     item.ScreenName.c_str());
            continue;
        }
        // The user's own account becomes Online here as well; rebuildList sets it back to
        // OwnAccount.
        person->state = BuddyState::Online;
        // Finds the computer's record or creates it. The fields are reset one by one rather than
        // by replacing the record, because progress must survive for the animation to go on from
        // where it was.
        LocationStats& location = person->locations[QString::fromStdString(item.Location)];
        location.peerId = static_cast<int>(item.Id);
        location.peerLoad = 0;
        location.localStats = MediaStats();
        location.remoteStats = MediaStats();
    }
    // Second pass: computers that have dropped off the online list are removed, then anyone left
    // without a computer goes from Online or Connecting to Offline.
    for (BuddyState& person : m_buddyStateList) {
        const std::string name = person.name.toStdString();
        for (auto location = person.locations.begin(); location != person.locations.end();) {
            const std::string computer = location->first.toStdString();
            const bool listed = std::any_of(online.begin(), online.end(), [&](const PeerItem& item) {
                return item.ScreenName == name && item.Location == computer;
            });
            // erase() returns the following element, so the loop header has no step of its own;
            // advancing there too would skip entries.
            location = listed ? std::next(location) : person.locations.erase(location);
        }
        if (person.locations.empty() &&
            (person.state == BuddyState::Online || person.state == BuddyState::Connecting))
            person.state = BuddyState::Offline;
    }
    return true;
}

void BuddyTabWidget::mergeStatistics() {
    Stats stats;
    // On failure the media line keeps its last text, and the counts reset by mergeOnlinePeers stay
    // at zero for this refresh.
    if (!m_peerInterface->GetPeerStats(stats))
        return;
    QString line;
    const MediaStats& local = stats.localTotalStats;
    if (anyFiles(local)) {
        line = tr("Available: ");
        if (local.musicFiles != 0)
            line += tr("%L1 music tracks. ").arg(local.musicFiles);
        if (local.photoFiles != 0)
            line += tr("%L1 photos. ").arg(local.photoFiles);
    } else {
        // Nothing is counted locally yet. If this computer runs the server or others advertise
        // files, the counts may still come, so the line says so instead of reporting no files.
        const bool serving = TheConfig != nullptr && TheConfig->GetXmlDefaults().CommonConfig.RunServer;
        line = serving || anyFiles(stats.remoteTotalStats) ? tr("Initializing...")
                                                             : tr("No playable files");
    }
    ui_fileStatsText->setText(line);
    emit newFileStats(line);
    if (!stats.peerStats)
        return;
    for (const PeerStats& entry : *stats.peerStats) {
        BuddyState* person = findPerson(m_buddyStateList, entry.peer.screenName);
        if (person == nullptr)
            continue;
        LocationStats& location = person->locations[QString::fromStdString(entry.peer.location)];
        location.peerId = static_cast<int>(entry.peerId);
        // Keeps the low 7 bits: a published 193 (binary 11000001) becomes 65. Bit 7 must not reach
        // the row, where it would push the load over the warning threshold.
        location.peerLoad = entry.peerLoad & 0x7f;
        location.localStats = entry.localStats;
        location.remoteStats = entry.remoteStats;
    }
}

void BuddyTabWidget::rebuildList() {
    ui_buddyList->clear();
    m_friendCount = 0;
    if (m_buddyStateList.isEmpty())
        return;
    // Must come before the loop: the first entry is the user's own account, and its state decides
    // both its look and that it is not counted as a friend.
    m_buddyStateList.front().state = BuddyState::OwnAccount;
    for (int index = 0; index < m_buddyStateList.size(); ++index) {
        const BuddyState& person = m_buddyStateList[index];
        const bool own = index == 0;
        // Relies on the numeric order of BuddyState::State. Connecting, Offline, Online and
        // PendingInvite (1 to 4) count as friends; the over-limit states, InvitationSent and
        // OwnAccount (6 to 9) do not. A new state's number therefore decides whether it counts.
        if (person.state <= BuddyState::PendingInvite)
            ++m_friendCount;
        auto* row = new QListWidgetItem(person.name, ui_buddyList);
        row->setData(BuddyRole::ScreenName, person.name);
        row->setData(BuddyRole::Type, BuddyRole::kPersonRow);
        row->setData(BuddyRole::State, person.state);
        row->setData(BuddyRole::Own, own);
        if (m_maps != nullptr && m_maps->fullNames.contains(person.name))
            row->setData(BuddyRole::FullName, m_maps->fullNames.value(person.name));
        // Called after the roles are set, since the text and font are built from them alone.
        updateAccountDisplay(row);
        for (const auto& [name, location] : person.locations) {
            auto* computer = new QListWidgetItem(name, ui_buddyList);
            computer->setData(BuddyRole::Type, BuddyRole::kComputerRow);
            computer->setData(BuddyRole::ScreenName, person.name);
            computer->setData(BuddyRole::Location, name);
            computer->setData(BuddyRole::Load, location.peerLoad);
            computer->setData(BuddyRole::LocalFiles, static_cast<int>(mediaFiles(location.localStats)));
            computer->setData(BuddyRole::RemoteFiles, static_cast<int>(mediaFiles(location.remoteStats)));
            computer->setData(BuddyRole::Own, own);
            computer->setData(BuddyRole::PeerId, location.peerId);
            updateLocationDisplay(computer);
        }
    }
}

void BuddyTabWidget::updateInviteLine() {
    const int count = m_buddyStateList.isEmpty() ? 0 : m_friendCount;
    QString line;
    // If the limit were 10, then 0 friends would give "Invite up to 10 friends", 3 "Invite 7 more
    // friends", 9 "Invite another friend" and 11 "Connected to the first 10 friends". At exactly
    // 10 no branch applies and the line is empty.
    if (count <= 0)
        line = tr("Invite up to %1 friends").arg(kFriendLimit);
    else if (count < kFriendLimit - 1)
        line = tr("Invite %1 more friends (limit %2)").arg(kFriendLimit - count).arg(kFriendLimit) +
               QLatin1Char(' ');
    else if (count == kFriendLimit - 1)
        line = tr("Invite another friend (limit %1)").arg(kFriendLimit) + QLatin1Char(' ');
    else if (count > kFriendLimit)
        line = tr("Connected to the first %1 friends").arg(kFriendLimit);
    ui_inviteOthersText->setText(line);
}
