#pragma once
// The support request: the user's address, subject and description above a
// read-only system report of the installation, account, network set-up and
// machine (partly the output of a few system commands). OK checks the input
// and hands the mail to a ReportSendingThread, whose one result signal goes
// to the opener's slot reportSendingStatus (the main window).

#include "ConfigManager.h"
#include "ui_SupportRequestDlg.h"

#include <QDialog>
#include <QString>

#include <vector>

class VekFilePath;

// The sharing lines of one media kind of the report.
QString formatMediaType(const char* name, ConfigManager::FileSharingType type,
                        const std::vector<VekFilePath>& folders);

class SupportRequestDlg : public QDialog, public Ui::SupportRequestDlg {
    Q_OBJECT
public:
    // `extraText` is shown nowhere and ends the mail's body.
    SupportRequestDlg(QWidget* parent, const QString& extraText);
    ~SupportRequestDlg() override;

    const QString& ExtraText() const { return m_extraText; }

    // Appends the whole system report to `text`.
    void formatOutput(QString& text);

    // How long each command of the report may run.
    static constexpr int kCommandMilliSeconds = 3000;

private slots:
    void sendReport();

private:
    void formatDiskspaceInfo(QString& text);
    void formatITunesInfo(QString& text);
    void formatIPhotoInfo(QString& text);
    void formatAirInfo(QString& text);
    void formatUserInfo(QString& text);
    void formatOsInfo(QString& text);
    void formatProcessorInfo(QString& text);
    void formatFileSharing(QString& text);
    void formatNetworkScanStatus(QString& text);
    void formatIpConfig(QString& text);
    void formatProcessList(QString& text);
    void formatSystemInfo(QString& text);

    QWidget* m_parent;
    QString m_extraText;
};
