#pragma once
// The troubleshooting dialog: starts the diagnostics thread, lists every
// result as a coloured card as it arrives (newest on top), counts successes,
// warnings and failures, and hides successful and warning cards on request.
// Once the checks are done it says so, adds a summary card when nothing went
// wrong, and offers the FAQ and the support request, which receives the
// results as plain text. The caller runs it modally and destroys it; closing
// it before the checks end is allowed (their later results are dropped).

#include "TroubleshootingTool.h"
#include "ui_TroubleshootingToolDlg.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

class PeerInterface;
class QVBoxLayout;
class TroubleshootingItemWidget;

class TroubleshootingToolDlg : public QDialog, public Ui::TroubleshootingToolDlg {
    Q_OBJECT
public:
    // Starts the checks with `peerInterface` and shows itself.
    TroubleshootingToolDlg(QWidget* parent, PeerInterface* peerInterface);
    ~TroubleshootingToolDlg() override;

    // Appends the results, hidden ones included, in the order they came, as
    // plain text between two rules.
    virtual void getFormatedTroubleshootingEvents(QString& text);

    // The diagnostics thread while it exists (it deletes itself once done).
    TroubleshootingTool* Tool() const { return _tool; }

public slots:
    void createTroubleshootingEvent(int type, QString userText, QString reportText);
    void receivedAllEvents();
    void onViewFaqClicked();
    void onSendReportClicked();
    void hideEvents();
    void onLinkClicked(QUrl url);

private:
    // The cards in the scroll area, in the order they were made.
    QList<TroubleshootingItemWidget*> cards() const;
    void setControlsEnabled(bool enabled);
    void restoreCursor();

    QWidget* _parent;
    QVBoxLayout* _resultLayout;
    int _successCount = 0;
    int _warningCount = 0;
    int _failureCount = 0;
    QPointer<TroubleshootingTool> _tool;
    // Whether the wait cursor set here is still on the application's stack:
    // restored once, so another owner's override cursor is never taken off.
    bool _waitCursor = false;
};
