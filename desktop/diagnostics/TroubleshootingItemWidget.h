#pragma once
// One result of the diagnostics as a card: the text for the user in a web
// view (links go to the dialog), the kind's title as window title, the
// report text as status tip, and the kind's colour as background. Hidden
// results are kept (the support report lists them) but never shown.

#include "TroubleshootingTool.h"
#include "ui_TroubleshootingItemWidget.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class TroubleshootingToolDlg;
class WebView;

// The background of a kind's cards and counter (none for info, hidden and
// unknown kinds).
std::optional<QColor> TroubleshootingColour(int type);
// Fills `widget`'s background with `colour` in every colour group.
void FillTroubleshootingBackground(QWidget* widget, const QColor& colour);

class TroubleshootingItemWidget : public QWidget, public Ui::TroubleshootingItemWidget {
    Q_OBJECT
public:
    TroubleshootingItemWidget(TroubleshootingToolDlg* dialog,
                              TroubleshootingTool::TroubleshootingType type,
                              const QString& userText, const QString& reportText);
    ~TroubleshootingItemWidget() override;

    // The title of a kind ("Unknown" for a value outside the kinds).
    static QString Title(int type);
    TroubleshootingTool::TroubleshootingType Type() const { return _type; }

    WebView* ui_webView = nullptr;

private:
    void fitHeightToText();

    TroubleshootingTool::TroubleshootingType _type;
};
