#pragma once
// What the friends list knows of each person: the media the user shares with
// them, their computers that are online with the progress of the local copy
// of each computer's catalogue, and how the person is shown.

#include "StatsRecords.h"

#include <QList>
#include <QString>

#include <map>

// Location names in the order a person reads them, whatever their case.
struct CaseInsensitiveStringCollation {
    bool operator()(const QString& a, const QString& b) const {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    }
};

struct LocationStats {
    int peerId = 0;
    int peerLoad = 0;  // low 7 bits of the load the computer publishes
    MediaStats localStats;
    MediaStats remoteStats;
    // The percentage last drawn; merges keep it, the animation moves it.
    float progress = 0.0f;
};

struct BuddyState {
    // How a person is shown.
    enum State : int {
        Connecting = 1,
        Offline = 2,
        Online = 3,
        PendingInvite = 4,
        ExceedsLimit = 6,
        ExceedsLimitPending = 7,
        InvitationSent = 8,
        OwnAccount = 9,
    };

    QString name;
    int mediaBits = 0;  // 1 music, 2 photo, 4 video
    std::map<QString, LocationStats, CaseInsensitiveStringCollation> locations;
    int state = 0;
};

// The user's own account first; everyone else where they first appeared.
using BuddyStateList = QList<BuddyState>;
