#pragma once
// The licence agreement, shown before the first run goes on; the caller
// decides what an acceptance or a refusal means. An agreement that could not
// be loaded can never be accepted: the OK button is hidden and exec()
// answers Rejected without showing the empty dialog.

#include "ui_LicenseDlg.h"

#include <QDialog>

class LicenseDlg : public QDialog, public Ui::LicenseDlg {
    Q_OBJECT
public:
    explicit LicenseDlg(QWidget* parent = nullptr);

    bool AgreementLoaded() const { return _loaded; }

public slots:
    int exec() override;
    void accept() override;

private:
    bool loadAgreement();

    bool _loaded = false;
};
