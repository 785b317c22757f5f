#pragma once
// The "Status" tab: the user's own account and every friend, each followed
// by their computers that are online with the progress of the local copy of
// each computer's catalogue; a line on the friends' playable media, a line
// on how many friends may still be invited, the received invitations, and
// the progress of the local media scan.
//
// Three sources are merged on the GUI thread: the account layer's roster and
// friends' attributes as they arrive, and the peer engine's online list and
// statistics, read at once after every roster change and then every 15 s.

#include "AccountManagerInterface.h"
#include "BuddyState.h"
#include "FriendsListHost.h"
#include "SignalSlot.h"
#include "ui_BuddyTabWidget.h"

#include <QIcon>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class PeerInterface;
class QListWidgetItem;
class QMovie;
class QTimer;
class AccountSession;

class BuddyTabWidget : public QWidget, public Ui::BuddyTabWidget {
    Q_OBJECT
public:
    // Friends counted against this limit; the account layer marks the same
    // number of roster items as inside it.
    static constexpr int kFriendLimit = 30;

    explicit BuddyTabWidget(QWidget* parent);
    ~BuddyTabWidget() override;

    // Once, by the main window; false when a pointer is missing. The full
    // names and attributes are kept in `host->friendsMaps()`.
    bool Init(FriendsListHost* host, AccountSession* userSession, PeerInterface* peerInterface);
    // Empties the list, the invitations, the maps and the person records.
    void ResetUiData();

    void onRosterUpdateCallback(const VekRoster& roster);
    void onBuddyAttributesUpdate(const AccountWithAttributes& account);

    // Rendering of one row from its data (see BuddyRole).
    void updateAccountDisplay(QListWidgetItem* item);
    void updateLocationDisplay(QListWidgetItem* item);
    // A computer row's background: grey up to `percent` of its width.
    void drawProgressBar(QListWidgetItem* item, float percent);

    static bool IsInBuddyVector(const std::string& name, const std::vector<VekRosterItem>& items);

    // The full-name and attribute maps (null before Init).
    FriendsMaps* Maps() const { return m_maps; }
    // The refresh timer, made by the first refresh.
    QTimer* RefreshTimer() const { return m_refreshTimer; }
    QMovie* Animation() const { return m_movie.get(); }
    int FriendCount() const { return m_friendCount; }

    BuddyStateList m_buddyStateList;

signals:
    void openChatWindow(QString buddyName);
    void closeChatWindow(QString buddyName);
    void newFileStats(QString stats);

public slots:
    void showMainSite();
    void updateBuddyList();
    void frameChanged();
    void deleteUser(QString name);
    void addUser(QString buddyName, bool music, bool photo, bool video);
    void declineInvite(QString name);

private:
    // The invitation rows shown (the layout holds them and a trailing stretch).
    int invitationRowCount() const;
    void setInvitationsVisible(bool visible);
    // Refresh steps.
    bool mergeOnlinePeers();
    void mergeStatistics();
    void rebuildList();
    void updateInviteLine();
    // The row's done and total file counts (this computer: its estimates).
    void rowCounts(const QListWidgetItem* item, int& done, int& total) const;
    LocationStats* findLocation(const QString& name, int peerId);
    void setLoadIcon(QListWidgetItem* item) const;

    FriendsListHost* m_host = nullptr;
    AccountSession* m_userSession = nullptr;
    PeerInterface* m_peerInterface = nullptr;
    FriendsMaps* m_maps = nullptr;
    ConnectorGroup<BuddyTabWidget> m_connectors;
    QTimer* m_refreshTimer = nullptr;
    int m_friendCount = 0;
    QIcon m_standardIcon;
    QIcon m_warningIcon;
    std::unique_ptr<QMovie> m_movie;
};
