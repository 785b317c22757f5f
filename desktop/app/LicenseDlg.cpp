/*
 * Shows the agreement from the program's resources and turns the user's answer into the dialog's
 * result. The constructor loads the text once and keeps the outcome in _loaded, which exec() and
 * accept() consult before they let QDialog act.
 */
#include "LicenseDlg.h"

#include "ConfigManager.h"
#include "DesktopMessageBox.h"
#include "VekTrace.h"

#include <QFile>
#include <QPushButton>

namespace {

const char* const kAgreement = ":/html/License.html";

QString supportAddress() {
    VEK_ASSERT(TheConfig);
    return TheConfig ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.SupportAddress)
                     : QString();
}

}  // namespace

LicenseDlg::LicenseDlg(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    connect(ui_buttonBox, &QDialogButtonBox::accepted, this, &LicenseDlg::accept);
    connect(ui_buttonBox, &QDialogButtonBox::rejected, this, &LicenseDlg::reject);
    _loaded = loadAgreement();
    if (_loaded)
        return;
    if (QPushButton* ok = ui_buttonBox->button(QDialogButtonBox::Ok))
        ok->hide();
    // The box gets the parent window as its parent, because this dialog has not been shown yet.
    DesktopMessageBox::Failure(parentWidget(), tr("License file not found!\nPlease contact: ") +
                                                   supportAddress());
    reject();
}

bool LicenseDlg::loadAgreement() {
    QFile file(QString::fromLatin1(kAgreement));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QByteArray bytes = file.readAll();
    // The text ends at the first zero byte: "abc\0xyz" is shown as "abc". Without one, indexOf()
    // gives -1 and everything is kept.
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    ui_licenseText->setHtml(QString::fromUtf8(bytes));
    if (QPushButton* ok = ui_buttonBox->button(QDialogButtonBox::Ok))
        ok->setText(tr("I agree"));
    return true;
}

int LicenseDlg::exec() {
    // The constructor's reject() ran before a caller could connect to this object; rejecting again
    // lets rejected() reach those connected since.
    if (!_loaded) {
        reject();
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

void LicenseDlg::accept() {
    if (!_loaded) {
        reject();
        return;
    }
    QDialog::accept();
}
