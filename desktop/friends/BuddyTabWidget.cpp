// The friends list's set-up, its reset, the roster and attribute merges and
// the user's actions on friends and invitations.

#include "BuddyTabWidget.h"

#include "AccountManager.h"
#include "AccountSession.h"
#include "AppUtils.h"
#include "BuddyList.h"
#include "ConfigManager.h"
#include "DesktopPlatform.h"
#include "PeerInterface.h"
#include "QTEventLoop.h"
#include "VekTrace.h"

#include <QMovie>

#include <algorithm>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Keeps one record per person in m_buddyStateList in step with the account layer. Init wires the
// signals; after that each roster drops the people who have gone, moves known ones to their next
// state, appends new ones and then queues updateBuddyList. Actions such as accepting, declining or
// deleting only go out through the account session and leave the records alone, so they change
// when a later roster arrives. The roster and attribute handlers return early while the pointers
// set by Init are null.
struct ShareGroup {
    const char* name;
    int bit;
};
constexpr ShareGroup kShareGroups[] = {{"Music", 1}, {"Photo", 2}, {"Video", 4}};

// ORs the bits of the group names found in kShareGroups, so groups Music and Video give 1 | 4 = 5.
// A repeated name changes nothing and an unknown one adds nothing.
int mediaBitsOf(const VekRosterItem& item) {
    int bits = 0;
    for (const std::string& group : item.groups)
        for (const ShareGroup& share : kShareGroups)
            if (group == share.name)
                bits |= share.bit;
    return bits;
}

// The state of a person who first appears with this roster item.
int newState(const VekRosterItem& item) {
    // A received invitation has no state here and would reach the assertion.
    // onRosterUpdateCallback takes those items out before it builds the people, and nextState
    // calls in only for friends and pending friends.
    switch (item.status) {
    case VekRosterItem::StatusFriend:
        return item.active ? BuddyState::Connecting : BuddyState::ExceedsLimit;
    case VekRosterItem::StatusFriendPending:
        return item.active ? BuddyState::PendingInvite : BuddyState::ExceedsLimitPending;
    case VekRosterItem::StatusInvitationSent:
        return BuddyState::InvitationSent;
    default:
        VEK_ASSERT(false);
        return 0;
    }
}

// A known person's state after a roster change. A friend who was online
// falls back to "connecting" until the next refresh finds its computers.
int nextState(int state, const VekRosterItem& item) {
    const bool mutual = item.status == VekRosterItem::StatusFriend;
    const bool pending = item.status == VekRosterItem::StatusFriendPending;
    // The old state decides which roster changes count. An Online person whose item is an active
    // friend becomes Connecting, and an inactive one ExceedsLimit, but an item that is only
    // pending leaves Online as it is. The invitation states also accept a pending item, so
    // PendingInvite can turn into ExceedsLimitPending and back.
    switch (state) {
    case BuddyState::Connecting:
    case BuddyState::Offline:
    case BuddyState::Online:
    case BuddyState::ExceedsLimit:
        return mutual ? newState(item) : state;
    case BuddyState::PendingInvite:
    case BuddyState::ExceedsLimitPending:
    case BuddyState::InvitationSent:
        return mutual || pending ? newState(item) : state;
    default:
        return state;
    }
}

}  // namespace

BuddyTabWidget::BuddyTabWidget(QWidget* parent)
    : QWidget(parent), m_connectors(*this, QTMainEventLoop::Loop()) {
    VEK_ASSERT(parent);
}

BuddyTabWidget::~BuddyTabWidget() {
    // The account thread must not reach a half-destroyed widget.
    m_connectors.DisconnectAll();
}

bool BuddyTabWidget::Init(FriendsListHost* host, AccountSession* userSession,
                          PeerInterface* peerInterface) {
    // Checked before any member is set, so a failed Init leaves the pointers null and the
    // callbacks keep returning early.
    if (host == nullptr || userSession == nullptr || peerInterface == nullptr) {
        VEK_ASSERT(host && userSession && peerInterface);
        return false;
    }
    m_host = host;
    m_userSession = userSession;
    m_peerInterface = peerInterface;
    // Borrowed from the host, which must outlive the use made of the maps here.
    m_maps = &host->friendsMaps();
    // Creates the ui_ widgets, so it has to come before everything below that touches them.
    setupUi(this);
    // A second Init would connect the same callbacks twice.
    VEK_ASSERT(m_connectors.IsEmpty());
    // Without an account manager Init still succeeds, but no roster or attributes arrive.
    if (AccountManager* manager = AccountManager::Instance()) {
        m_connectors.Connect(manager->_rosterUpdateSignal, &BuddyTabWidget::onRosterUpdateCallback);
        m_connectors.Connect(manager->_retrieveAccountAttributesCompleteSignal,
                             &BuddyTabWidget::onBuddyAttributesUpdate);
    }

    m_standardIcon = QIcon(QStringLiteral(":/images/standard.bmp"));
    m_warningIcon = QIcon(QStringLiteral(":/images/warning.bmp"));
    m_movie = std::make_unique<QMovie>(QStringLiteral(":/images/Wait16.gif"));
    connect(m_movie.get(), &QMovie::frameChanged, this, &BuddyTabWidget::frameChanged);
    m_movie->start();
    ui_buddyList->setIconSize(QSize(50, 50));
    ui_buddyList->setItemDelegate(new BuddyListDelegate(ui_buddyList));

    // Queued, so the refresh runs from the event loop and not inside the peer engine's emit.
    connect(peerInterface, &PeerInterface::remotePeerOnLine, this, &BuddyTabWidget::updateBuddyList,
            Qt::QueuedConnection);
    connect(peerInterface, &PeerInterface::peerConnected, this, &BuddyTabWidget::updateBuddyList,
            Qt::QueuedConnection);

    // The host's window is the context object, so the connection ends with that window and the
    // captured pointer is not used after it.
    connect(ui_inviteButton, &QPushButton::clicked, host->hostWindow(),
            [host] { host->inviteBuddy(); });
    connect(ui_buddyList, &BuddyListWidget::deleteUser, this, &BuddyTabWidget::deleteUser);
    // One signal is tied to another: the list's request is passed on as this widget's own
    // openChatWindow.
    connect(ui_buddyList, &BuddyListWidget::startChat, this, &BuddyTabWidget::openChatWindow);
    connect(ui_invitationsReceived, &ManageUsersWidget::itemAccepted, this, &BuddyTabWidget::addUser);
    connect(ui_invitationsReceived, &ManageUsersWidget::itemRejected, this,
            &BuddyTabWidget::declineInvite);
    ui_invitationsReceived->Init();
    // Last, because it needs both the widgets from setupUi and m_maps.
    ResetUiData();
    return true;
}

void BuddyTabWidget::ResetUiData() {
    ui_buddyList->clear();
    ui_fileStatsText->setText(tr("Updating statistics..."));
    emit newFileStats(ui_fileStatsText->text());
    ui_inviteOthersText->clear();
    ui_invitationsReceived->ClearList();
    setInvitationsVisible(false);
    // The maps belong to the host, so this also empties what the host sees in them.
    if (m_maps != nullptr) {
        m_maps->fullNames.clear();
        m_maps->attributes.clear();
    }
    // Unlike a removal by roster, this emits no closeChatWindow.
    m_buddyStateList.clear();
}

int BuddyTabWidget::invitationRowCount() const {
    const QVBoxLayout* layout = ui_invitationsReceived->Layout();
    const int count = layout != nullptr ? layout->count() : 0;
    // The trailing stretch is one of the layout's entries: 3 entries mean 2 invitations, while 1,
    // 0 or no layout mean none.
    return count < 2 ? 0 : count - 1;
}

void BuddyTabWidget::setInvitationsVisible(bool visible) {
    for (QWidget* w : {static_cast<QWidget*>(ui_fixedSpace),
                       static_cast<QWidget*>(ui_invitationsReceivedText),
                       static_cast<QWidget*>(ui_invitationsReceived)})
        w->setVisible(visible);
}

// Exact, case-sensitive comparison. The roster merge uses it in both directions: to skip
// duplicates and to find people who have left.
bool BuddyTabWidget::IsInBuddyVector(const std::string& name, const std::vector<VekRosterItem>& items) {
    for (const VekRosterItem& item : items)
        if (item.name == name)
            return true;
    return false;
}

void BuddyTabWidget::onRosterUpdateCallback(const VekRoster& roster) {
    if (m_userSession == nullptr)
        return;
    // The user's own account goes in first and is handled like any friend, with all three groups
    // (1 | 2 | 4 = 7). Being in this list on each roster keeps its record from being removed as
    // gone, and a roster item with the same name is skipped as a duplicate.
    std::vector<VekRosterItem> people;
    VekRosterItem self;
    self.name = m_userSession->LoginParameters().screenName;
    self.status = VekRosterItem::StatusFriend;
    self.active = false;
    self.groups = {"Music", "Photo", "Video"};
    people.push_back(self);

    // Taken before ClearList, because the notice below depends on whether the number of rows has
    // grown.
    const int invitationsBefore = invitationRowCount();
    ui_invitationsReceived->ClearList();
    // Received invitations become rows in their own widget and never enter the people. For the
    // rest, the first item with a given name wins.
    for (const VekRosterItem& item : roster) {
        if (item.status == VekRosterItem::StatusInvitationReceived)
            ui_invitationsReceived->AddItem(QString::fromStdString(item.name), true, true, false, false);
        else if (!IsInBuddyVector(item.name, people))
            people.push_back(item);
    }

    // The search starts again after each removal because erase invalidates the iterators. The
    // signal is emitted first, while the record still holds the name.
    for (;;) {
        auto gone = std::find_if(m_buddyStateList.begin(), m_buddyStateList.end(),
                                 [&](const BuddyState& person) {
                                     return !IsInBuddyVector(person.name.toStdString(), people);
                                 });
        if (gone == m_buddyStateList.end())
            break;
        emit closeChatWindow(gone->name);
        m_buddyStateList.erase(gone);
    }

    for (const VekRosterItem& item : people) {
        const QString name = QString::fromStdString(item.name);
        auto known = std::find_if(m_buddyStateList.begin(), m_buddyStateList.end(),
                                  [&](const BuddyState& person) { return person.name == name; });
        // New people are appended and known ones keep their place, so the order of the records is
        // stable from one roster to the next.
        if (known == m_buddyStateList.end()) {
            BuddyState person;
            person.name = name;
            person.mediaBits = mediaBitsOf(item);
            person.state = newState(item);
            m_buddyStateList.append(person);
        } else {
            known->mediaBits = mediaBitsOf(item);
            known->state = nextState(known->state, item);
        }
    }

    setInvitationsVisible(ui_invitationsReceived->Layout()->count() > 1);
    // Only a higher count gives a notice: going from 1 invitation to 2 does, while one invitation
    // replaced by another does not.
    if (invitationRowCount() > invitationsBefore) {
        if (QSystemTrayIcon* tray = m_host->trayIcon()) {
            DesktopPlatform::ShowTrayMessage(*tray, tr("Halvane Media"),
                                             tr("You have received a new invitation"),
                                             QSystemTrayIcon::Information, 10000);
        } else {
            AppUtils::SetFrontProcess();
            m_host->positionInsideDesktop();
            m_host->hostWindow()->showNormal();
        }
    }
    // Runs after this callback has returned to the event loop, when the records are complete.
    QTimer::singleShot(0, this, &BuddyTabWidget::updateBuddyList);
    // Captures the host and not this widget, and is dropped if the host's window is destroyed
    // within the half second.
    QTimer::singleShot(500, m_host->hostWindow(),
                       [host = m_host] { host->positionInsideDesktop(); });
}

void BuddyTabWidget::onBuddyAttributesUpdate(const AccountWithAttributes& account) {
    // An answer with neither field is ignored, so it cannot wipe entries stored earlier.
    if (m_maps == nullptr || (account.email.empty() && account.fullName.empty()))
        return;
    const QString name = QString::fromStdString(account.screenName);
    // Replaces the whole pair. With only an e-mail, the stored attributes get an empty full name,
    // while fullNames below keeps the earlier one.
    m_maps->attributes[name] = AccountAttributes{account.email, account.fullName};
    if (!account.fullName.empty())
        m_maps->fullNames[name] = QString::fromStdString(account.fullName);
}

void BuddyTabWidget::addUser(QString buddyName, bool music, bool photo, bool video) {
    if (m_userSession == nullptr)
        return;
    const std::string name = buddyName.toStdString();
    m_userSession->AcceptInvitation(name);
    // Photo and video ticked give the groups Photo and Video without Music; the update sent holds
    // this one person only.
    Buddy buddy;
    buddy.name = name;
    // Accepting with no box ticked still shares music.
    if (music || !(music || photo || video))
        buddy.groups.push_back("Music");
    if (photo)
        buddy.groups.push_back("Photo");
    if (video)
        buddy.groups.push_back("Video");
    BuddyList list;
    list.buddies.push_back(buddy);
    m_userSession->UpdateRosterGroups(list);
}

void BuddyTabWidget::declineInvite(QString name) {
    if (m_userSession != nullptr)
        m_userSession->DeclineInvitation(name.toStdString());
}

// Only asks the account layer. The record and any chat window go when a roster without this name
// arrives.
void BuddyTabWidget::deleteUser(QString name) {
    if (m_userSession != nullptr)
        m_userSession->DeleteRosterItem(name.toStdString());
}

void BuddyTabWidget::showMainSite() {
    const QString page =
        TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.HomePage) : QString();
    DesktopPlatform::OpenUrl(QUrl(page));
}
