#pragma once
// The friends list's two maps by screen name: each person's full name, and
// each person's account attributes (e-mail and full name, UTF-8). The main
// window holds them, the friends list fills them from the account layer, and
// the main window reads and updates the signed-in user's own entries.

#include "AccountManagerInterface.h"

#include <QMap>
#include <QString>

struct FriendsMaps {
    QMap<QString, QString> fullNames;
    QMap<QString, AccountAttributes> attributes;
};
