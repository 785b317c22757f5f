/*
 * Puts together a support request and hands it to a ReportSendingThread. The constructor fills in
 * the recipient, a subject and the report text; sendReport() checks the user's entries, builds the
 * message from the fields and starts the thread. The dialog then closes at once, and the outcome
 * goes to the parent window.
 */
#include "SupportRequestDlg.h"

#include "DesktopMessageBox.h"
#include "DesktopPlatform.h"
#include "FormEntryCheck.h"
#include "ReportSendingThread.h"
#include "ServiceMail.h"
#include "SimpleSmtpClient.h"
#include "VekTrace.h"

#include <QPushButton>

SupportRequestDlg::SupportRequestDlg(QWidget* parent, const QString& extraText)
    : QDialog(parent), m_parent(parent), m_extraText(extraText) {
    VEK_ASSERT(m_parent);
    setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    // A hidden box is still read in sendReport(), so its checked state in the form keeps counting.
    ui_dbCheckBox->hide();
    ui_WinampLibCheckBox->hide();
    ui_toLineEdit->setText(QString::fromStdString(ServiceMailClient::Mailbox()));

    const QString rule = QStringLiteral("\n===============================================\n");
    QString report = rule + tr("The information below is needed by Technical Support") + rule +
                     QLatin1Char('\n');
    formatOutput(report);
    ui_reportTextBrowser->setPlainText(report);

    VekUtf8String screenName, location;
    TheConfig->GetScreenName(screenName);
    TheConfig->GetLocation(location);
    const QString name = QString::fromUtf8(screenName.GetText());
    const QString computer = QString::fromUtf8(location.GetText());
    // Without a screen name the location is not used either. Name "ann" and location "home" give
    // "Support Request from ann's home computer".
    if (name.isEmpty())
        ui_subjectLineEdit->setText(tr("Support Request"));
    else if (computer.isEmpty())
        ui_subjectLineEdit->setText(tr("Support Request from %1").arg(name));
    else
        ui_subjectLineEdit->setText(tr("Support Request from %1's %2 computer").arg(name, computer));

    // setFocus() is overloaded; qOverload picks the version without arguments, as returnPressed
    // passes none.
    connect(ui_fromLineEdit, &QLineEdit::returnPressed, ui_subjectLineEdit,
            qOverload<>(&QWidget::setFocus));
    connect(ui_subjectLineEdit, &QLineEdit::returnPressed, ui_bodyLineEdit,
            qOverload<>(&QWidget::setFocus));
    connect(ui_buttonBox, &QDialogButtonBox::accepted, this, &SupportRequestDlg::sendReport);

    QRect frame = frameGeometry();
    frame.moveCenter(DesktopPlatform::AvailableGeometry().center());
    move(frame.topLeft());
}

SupportRequestDlg::~SupportRequestDlg() = default;

void SupportRequestDlg::sendReport() {
    const QString address = ui_fromLineEdit->text().trimmed();
    // Each failed check returns with the dialog still open, so the user's entries are kept.
    if (address.isEmpty()) {
        DesktopMessageBox::Warning(
            this, tr("No email address provided.\nTechnical Support will not be able to respond"));
        return;
    }
    const std::unique_ptr<QRegularExpressionValidator> validator(
        FormEntryCheck::MakeValidator(FormEntryCheck::kEmailAddressPattern, nullptr));
    if (!FormEntryCheck::Accepts(*validator, address)) {
        DesktopMessageBox::Warning(
            this,
            tr("This is not a valid email address.\nTechnical Support will not be able to respond"));
        return;
    }
    const QString description = ui_bodyLineEdit->toPlainText();
    if (description.trimmed().isEmpty()) {
        DesktopMessageBox::Warning(this, tr("Please provide a description of the problem"));
        return;
    }

    // From the service mailbox, which the receiving side's sender checks
    // accept; replies still go to the user.
    auto message = std::make_unique<SimpleSmtpMessage>();
    message->recipient = ServiceMailClient::Mailbox();
    message->sender = message->recipient;
    message->replyTo = address.toStdString();
    message->subject = ui_subjectLineEdit->text().trimmed().toStdString();
    // The report is read back from the browser, so the mail carries the same text the user could
    // see there.
    message->text =
        (description + ui_reportTextBrowser->toPlainText() + m_extraText).toStdString();

    // The thread gets no parent, so deleting the dialog does not delete a thread that is still
    // sending.
    auto* thread = new ReportSendingThread(
        std::move(message), ui_logCheckBox->isChecked(), ui_dbCheckBox->isChecked(),
        ui_iTuneLibCheckBox->isChecked(), ui_WinampLibCheckBox->isChecked());
    // Connecting by name lets a parent of any class receive the outcome, provided it has a slot
    // with this signature; a mismatch shows only at run time. The connection has to stand before
    // start(), or a quick result could be missed.
    if (m_parent != nullptr)
        connect(thread, SIGNAL(reportSendingStatus(void*, QStringList, bool, QString)), m_parent,
                SLOT(reportSendingStatus(void*, QStringList, bool, QString)));
    thread->start();
    accept();
}
