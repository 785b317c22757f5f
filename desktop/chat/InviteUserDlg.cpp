/*
 * Offers three ways to invite someone, each closing the dialog with accept() once it has run. The
 * screen-name way checks the form and passes the name and sharing choices to the session; the
 * e-mail and clipboard ways share one text, which the constructor builds from the welcome page and
 * the user's own screen name.
 */
#include "InviteUserDlg.h"

#include "AccountSession.h"
#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "DesktopPlatform.h"
#include "VekTrace.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QUrl>
#include <QUrlQuery>

// The validator matches this against the whole text, so the pattern needs no anchors.
const char* const InviteUserDlg::kScreenNamePattern = "[A-Za-z0-9\\.]{2,32}";

namespace {

constexpr int kMinScreenNameLength = 2;

QString welcomePage() {
    return TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.WelcomePage)
                     : QString();
}

}  // namespace

InviteUserDlg::InviteUserDlg(QWidget* parent, AccountSession* session)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint),
      m_userSession(session) {
    VEK_ASSERT(m_userSession);
    setupUi(this);
    setMinimumSize(sizeHint());
    ui_inviteButton->setMinimumSize(ui_inviteButton->sizeHint());
    ui_shareMusic->setChecked(true);
    ui_sharePhoto->setChecked(false);
    ui_shareVideo->setChecked(false);
    ui_shareVideo->hide();
    // The validator keeps other characters out while the user types, but a single letter counts as
    // an unfinished entry and stays in the field, so onInviteButtonClicked checks the length
    // itself.
    ui_inviteeScreenName->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QLatin1String(kScreenNamePattern)), ui_inviteeScreenName));

    // Mail text ends its lines with CR LF, and a mailto: body carries the same pair
    // percent-encoded.
    const QString crlf = QStringLiteral("\r\n");
    _invitation =
        tr("I am using Halvane Media to give my friends and family access to my personal digital "
           "media. Set up is fast, and the software is integrated with many popular applications.") +
        crlf + tr("To get started download Halvane Media for Mac, PC or Ubuntu from:") + crlf +
        crlf + QStringLiteral("    ") + welcomePage() + crlf + crlf +
        tr("There are also versions for the iPhone and iPod touch available in the iTunes "
           "AppStore.") +
        crlf + crlf + tr("Once installed, click the 'invite' button and use my screen name: ") +
        ownScreenName() + crlf + crlf + tr("It's simple, safe and free.") + crlf + crlf;
    ui_inviteByEmailText->setPlainText(_invitation);

    connect(ui_inviteButton, &QPushButton::clicked, this, &InviteUserDlg::onInviteButtonClicked);
    connect(ui_activateEmailClient, &QPushButton::clicked, this,
            &InviteUserDlg::onEmailButtonClicked);
    connect(ui_copyToClipboard, &QPushButton::clicked, this,
            &InviteUserDlg::onClipboardButtonClicked);
}

QString InviteUserDlg::ownScreenName() const {
    return m_userSession != nullptr
               ? QString::fromStdString(m_userSession->LoginParameters().screenName)
               : QString();
}

void InviteUserDlg::onInviteButtonClicked() {
    // Lower case on both sides makes "Ann" and "ann" the same name, so users cannot invite
    // themselves. A rejected name leaves the dialog open without a message.
    const QString name = ui_inviteeScreenName->text().toLower().trimmed();
    if (name.size() < kMinScreenNameLength || name == ownScreenName().toLower() ||
        m_userSession == nullptr)
        return;
    AccountMediaSharing sharing;
    sharing.music = ui_shareMusic->isChecked();
    sharing.photo = ui_sharePhoto->isChecked();
    sharing.video = ui_shareVideo->isChecked();
    // Video does not count as a choice here, because its box is hidden and the user cannot tick
    // it.
    if (!sharing.music && !sharing.photo) {
        DesktopMessageBox::Warning(this, tr("Please select at least one media type to share"));
        return;
    }
    // The dialog closes without waiting for the result of the invitation.
    m_userSession->SendInvitation(name.toUtf8().toStdString(), sharing);
    accept();
}

void InviteUserDlg::onEmailButtonClicked() {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"),
                       tr("Halvane Media", "This appears on the subject line of an invitation"));
    query.addQueryItem(QStringLiteral("body"), _invitation);
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setQuery(query);
    // Kept in a variable so that the pointers given to the trace calls stay valid; it holds the
    // whole encoded invitation.
    const QByteArray text = url.toEncoded();
    if (DesktopPlatform::OpenUrl(url))
        VEK_INFO("mailto: success, url %s", text.constData());
    else
        VEK_ERROR("Error using mailto: with URL %s", text.constData());
    accept();
}

void InviteUserDlg::onClipboardButtonClicked() {
    QGuiApplication::clipboard()->setText(_invitation);
    accept();
}
