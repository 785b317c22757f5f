#pragma once
// The first-run assistant. The main window runs it twice, modally: first
// at the intro page, where the user signs in to an account or enters a new
// one, after which it closes at once and the main window signs in; after
// that sign-in again at one of the two additional-information pages, on
// through the music and photo sharing pages. The wizard writes nothing
// itself: each embedded form stores its settings when its page is
// validated. The caller reads the members below after exec().

#include <QSize>
#include <QString>
#include <QWizard>

#include <vector>

class SetupWizard : public QWizard {
    Q_OBJECT
public:
    enum PageId {
        Page_Intro = 0,
        Page_AccountCreated = 1,
        Page_LoggedIn = 2,
        Page_MusicSharing = 3,
        Page_PhotoSharing = 4,
    };

    SetupWizard(QWidget* parent, PageId startPage);

    // The minimum size every page gets from the pages' own minimum sizes:
    // the widest width and the tallest height, a height above 450 counting
    // as 400 (so one tall page does not make the wizard outgrow a small
    // screen).
    static QSize CommonMinimumSize(const std::vector<QSize>& pageMinimums);

    // What the pages accepted.
    bool m_newAccount = false;
    bool m_passwordReset = false;
    QString m_screenName;
    QString m_password;
    QString m_email;
    QString m_fullName;
};
