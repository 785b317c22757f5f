/*
 * Starts the diagnostics thread and turns each result it signals into a card, a counter and, on
 * request, a line of a plain-text report. The constructor connects the signals before it starts
 * the thread, and results then arrive through the event loop, so the cards are built in the
 * dialog's own thread. receivedAllEvents closes the run: it may add a summary card, enables the
 * controls and takes off the wait cursor. The filters, the counters and the report all work from
 * the cards in the scroll area, so no separate list of results is kept.
 */
#include "TroubleshootingToolDlg.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "DesktopPlatform.h"
#include "SupportRequestDlg.h"
#include "TroubleshootingItemWidget.h"
#include "VekTrace.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace {

// Both rules begin and end with a newline, so they stand on a line of their own whatever text
// comes before them.
const QString kRule = QStringLiteral("\n===============================================\n");
const QString kCardEnd = QStringLiteral("\n-----------------------------------------------\n");

}  // namespace

TroubleshootingToolDlg::TroubleshootingToolDlg(QWidget* parent, PeerInterface* peerInterface)
    : QDialog(parent), _parent(parent) {
    VEK_ASSERT(_parent);
    setupUi(this);
    // Qt::CustomizeWindowHint drops the default title bar buttons, and no close button hint is
    // listed here. The button box is the visible way out.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    _resultLayout = new QVBoxLayout(ui_scrollAreaWidgetContents);
    // The stretch stays last because cards are inserted at index 0, above it. It takes up the
    // spare height, so a few cards gather at the top instead of spreading out.
    _resultLayout->addStretch();

    const struct {
        QLabel* label;
        TroubleshootingTool::TroubleshootingType type;
    } counters[] = {{ui_numberSuccess, TroubleshootingTool::TroubleshootingSuccess},
                    {ui_numberWarnings, TroubleshootingTool::TroubleshootingWarning},
                    {ui_numberFailures, TroubleshootingTool::TroubleshootingFailure}};
    for (const auto& counter : counters)
        FillTroubleshootingBackground(counter.label, *TroubleshootingColour(counter.type));

    connect(ui_viewFaqButton, &QPushButton::clicked, this, &TroubleshootingToolDlg::onViewFaqClicked);
    connect(ui_hideSuccessCheckBox, &QCheckBox::clicked, this, &TroubleshootingToolDlg::hideEvents);
    connect(ui_hideWarningCheckBox, &QCheckBox::clicked, this, &TroubleshootingToolDlg::hideEvents);
    connect(ui_sendReportButton, &QPushButton::clicked, this,
            &TroubleshootingToolDlg::onSendReportClicked);
    ui_sendReportButton->hide();

    // No parent is given because the tool deletes itself when its thread ends. _tool is a QPointer
    // and becomes null at that moment, so it must be checked before any later use.
    _tool = new TroubleshootingTool(peerInterface);
    // The signal is emitted from run() on the diagnostics thread, while the slot creates widgets.
    // The queued connection makes the slot run in this dialog's thread.
    connect(_tool, &TroubleshootingTool::createTroubleshootingEvent, this,
            &TroubleshootingToolDlg::createTroubleshootingEvent, Qt::QueuedConnection);
    connect(_tool, &QThread::finished, this, &TroubleshootingToolDlg::receivedAllEvents);
    _tool->start(QThread::InheritPriority);

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Paired with the override cursor just set. restoreCursor() relies on the flag to undo that
    // one call exactly once.
    _waitCursor = true;
    setControlsEnabled(false);

    QRect frame = frameGeometry();
    frame.moveCenter(DesktopPlatform::AvailableGeometry().center());
    move(frame.topLeft());
    AppUtils::SetFrontProcess();
    show();
}

// Covers a dialog destroyed before the checks end, when receivedAllEvents has not yet taken the
// wait cursor off.
TroubleshootingToolDlg::~TroubleshootingToolDlg() {
    restoreCursor();
}

void TroubleshootingToolDlg::restoreCursor() {
    if (!_waitCursor)
        return;
    _waitCursor = false;
    QApplication::restoreOverrideCursor();
}

void TroubleshootingToolDlg::setControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(ui_viewFaqButton),
                             static_cast<QWidget*>(ui_sendReportButton),
                             static_cast<QWidget*>(ui_hideSuccessCheckBox),
                             static_cast<QWidget*>(ui_hideWarningCheckBox)})
        control->setEnabled(enabled);
}

QList<TroubleshootingItemWidget*> TroubleshootingToolDlg::cards() const {
    QList<TroubleshootingItemWidget*> found;
    // insertWidget() makes the cards children of the scroll area's contents, so they are searched
    // for there. The children come in creation order, the reverse of the newest-first order on
    // screen.
    for (TroubleshootingItemWidget* card :
         ui_scrollAreaWidgetContents->findChildren<TroubleshootingItemWidget*>()) {
        if (card->objectName() == QLatin1String("TroubleshootingItemWidget"))
            found.append(card);
    }
    return found;
}

void TroubleshootingToolDlg::createTroubleshootingEvent(int type, QString userText,
                                                        QString reportText) {
    // Info and hidden results are not counted, so the summary card that receivedAllEvents adds
    // through this same method leaves the totals unchanged.
    switch (type) {
        case TroubleshootingTool::TroubleshootingSuccess: ++_successCount; break;
        case TroubleshootingTool::TroubleshootingWarning: ++_warningCount; break;
        case TroubleshootingTool::TroubleshootingFailure: ++_failureCount; break;
        default: break;
    }
    auto* card = new TroubleshootingItemWidget(
        this, static_cast<TroubleshootingTool::TroubleshootingType>(type), userText, reportText);
    _resultLayout->insertWidget(0, card);
    // Shown now rather than by the layout's deferred show, so the filters
    // below see every card as it is (hidden results stay hidden).
    if (type != TroubleshootingTool::TroubleshootingHidden)
        card->show();
    // Applies the check boxes to the new card too and refreshes the totals. With successes hidden,
    // a new success card disappears again here while its count still goes up.
    hideEvents();
}

void TroubleshootingToolDlg::hideEvents() {
    for (TroubleshootingItemWidget* card : cards()) {
        // Only successes and warnings follow a check box. Failures, information and hidden results
        // keep the visibility they were given on arrival.
        if (card->Type() == TroubleshootingTool::TroubleshootingSuccess)
            card->setVisible(!ui_hideSuccessCheckBox->isChecked());
        else if (card->Type() == TroubleshootingTool::TroubleshootingWarning)
            card->setVisible(!ui_hideWarningCheckBox->isChecked());
    }
    ui_numberSuccess->setText(tr("%1 Successful tests").arg(_successCount));
    ui_numberWarnings->setText(tr("%1 Warnings").arg(_warningCount));
    ui_numberFailures->setText(tr("%1 Failures").arg(_failureCount));
    ui_troubleshootingScrollArea->setVisible(true);
}

void TroubleshootingToolDlg::receivedAllEvents() {
    ui_label->setText(
        tr("The Troubleshooting tool has completed basic diagnostic tests.  Results are shown in "
           "3 areas: successful (in green), warnings (in orange) and critical errors (in red)."));
    // The summary depends on the counters alone. With 5 successes and nothing else the passed text
    // is added; with all three at 0 the other text is; a single warning or failure means no
    // summary card.
    if (_failureCount == 0 && _warningCount == 0) {
        if (_successCount > 0) {
            const QString passed = tr("The basic diagnostic tests have all passed. If you are "
                                      "still experiencing problems, please select Report Issue.");
            createTroubleshootingEvent(TroubleshootingTool::TroubleshootingInfo, passed, passed);
        } else {
            createTroubleshootingEvent(
                TroubleshootingTool::TroubleshootingInfo,
                tr("None of the diagnostic tests were run on your system.  Please select Report "
                   "Issue for further assistance."),
                QStringLiteral("No test run on the user system"));
        }
    }
    ui_sendReportButton->show();
    // Nothing is left to cancel: the run is over.
    ui_buttonBox->setStandardButtons(QDialogButtonBox::Close);
    setControlsEnabled(true);
    restoreCursor();
    // The end of a run in the log: support reads it beside the report.
    VEK_INFO("Troubleshooting run finished: %d successful, %d warnings, %d failures",
             _successCount, _warningCount, _failureCount);
}

void TroubleshootingToolDlg::onViewFaqClicked() {
    const QString faq =
        TheConfig != nullptr
            ? QString::fromStdString(TheConfig->GetXmlDefaults().DesktopConfig.FaqPage)
            : QString();
    DesktopPlatform::OpenUrl(QUrl(faq));
}

// The report is put together at the click, so it also holds the summary card. exec() blocks until
// the support dialog is closed, which keeps the local results string alive for as long as it is
// needed.
void TroubleshootingToolDlg::onSendReportClicked() {
    QString results;
    getFormatedTroubleshootingEvents(results);
    SupportRequestDlg dialog(_parent, results);
    dialog.exec();
}

void TroubleshootingToolDlg::onLinkClicked(QUrl url) {
    DesktopPlatform::OpenUrl(url);
}

// Appends to the caller's text without clearing it. cards() ignores visibility, so cards hidden by
// a check box are reported as well. Each card supplies its line through its window title and
// status tip.
void TroubleshootingToolDlg::getFormatedTroubleshootingEvents(QString& text) {
    text += kRule + QStringLiteral("Troubleshooting Tool output") + kRule;
    for (const TroubleshootingItemWidget* card : cards())
        text += card->windowTitle() + QStringLiteral(": ") + card->statusTip() + kCardEnd;
    text += kRule + QStringLiteral("End Troubleshooting Tool output") + kRule;
}
