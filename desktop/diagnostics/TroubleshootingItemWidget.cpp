/*
 * Turns one diagnostic result into a coloured card that is as tall as its text. A table indexed by
 * the kind's value supplies title and colour, and both go through one range-checked lookup, so an
 * unknown value gets a fallback. The constructor builds the form, then the web view with its text,
 * and only then measures the height, because measuring needs the finished document. From then on
 * the document's layout signal keeps the height up to date.
 */
#include "TroubleshootingItemWidget.h"

#include "DialogWebView.h"
#include "TroubleshootingToolDlg.h"
#include "VekTrace.h"
#include "WebView.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QPalette>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// The title is only marked for translation, since the table is filled before main() can install a
// translator; Title() translates it on each call. Without a colour the widget keeps its normal
// background.
struct Kind {
    const char* title;
    std::optional<QColor> colour;
};

// By kind value: success, warning, failure, info, hidden.
const Kind kKinds[] = {
    {QT_TRANSLATE_NOOP("TroubleshootingItemWidget", "Success"), QColor(204, 255, 204)},
    {QT_TRANSLATE_NOOP("TroubleshootingItemWidget", "Warning"), QColor(253, 249, 159)},
    {QT_TRANSLATE_NOOP("TroubleshootingItemWidget", "Failure"), QColor(247, 87, 87)},
    {QT_TRANSLATE_NOOP("TroubleshootingItemWidget", "Info"), std::nullopt},
    {QT_TRANSLATE_NOOP("TroubleshootingItemWidget", "Hidden"), std::nullopt},
};

// Valid values are 0 to 4; -1 and 5 both give null, which the callers turn into no colour or
// "Unknown".
const Kind* kindOf(int type) {
    return type >= 0 && type < static_cast<int>(std::size(kKinds)) ? &kKinds[type] : nullptr;
}

}  // namespace

std::optional<QColor> TroubleshootingColour(int type) {
    const Kind* kind = kindOf(type);
    return kind != nullptr ? kind->colour : std::nullopt;
}

void FillTroubleshootingBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::All, QPalette::Window, colour);
    // The web view's text area paints the base colour.
    palette.setColor(QPalette::All, QPalette::Base, colour);
    widget->setPalette(palette);
    // Without this a plain child widget would not paint its Window colour.
    widget->setAutoFillBackground(true);
}

QString TroubleshootingItemWidget::Title(int type) {
    const Kind* kind = kindOf(type);
    return kind != nullptr ? QCoreApplication::translate("TroubleshootingItemWidget", kind->title)
                           : tr("Unknown");
}

TroubleshootingItemWidget::TroubleshootingItemWidget(TroubleshootingToolDlg* dialog,
                                                     TroubleshootingTool::TroubleshootingType type,
                                                     const QString& userText,
                                                     const QString& reportText)
    : QWidget(dialog), _type(type) {
    VEK_ASSERT(dialog);
    setupUi(this);
    ui_webView = CreateDialogWebView(ui_webHolder, false);
    ui_webView->setAcceptDrops(false);
    ui_webView->setHtml(userText);
    if (dialog != nullptr)
        connect(ui_webView, &WebView::linkClicked, dialog, &TroubleshootingToolDlg::onLinkClicked);

    fitHeightToText();

    setWindowTitle(Title(type));
    setStatusTip(reportText);
    if (const std::optional<QColor> colour = TroubleshootingColour(type)) {
        FillTroubleshootingBackground(ui_border, *colour);
        FillTroubleshootingBackground(ui_webView, *colour);
    }
    // An explicitly hidden child stays hidden when its parent is shown.
    if (type == TroubleshootingTool::TroubleshootingHidden)
        hide();
}

TroubleshootingItemWidget::~TroubleshootingItemWidget() = default;

void TroubleshootingItemWidget::fitHeightToText() {
    // A card shows its whole text: the view grows with the text laid out at
    // the card's width (never below the form's minimum), so that the list
    // scrolls instead of the last lines of a card being cut off.
    auto* text = ui_webView->findChild<QTextEdit*>();
    if (text == nullptr)
        return;
    // The view grows instead of scrolling. A scroll bar would also narrow the text, wrap it anew
    // and change the height being measured.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Read once, before fit raises it. Read inside fit, the raised value would become the new
    // floor, and a card could grow when narrowed but never shrink when widened.
    const int minimum = ui_webHolder->minimumHeight();
    auto fit = [this, text, minimum](const QSizeF& size) {
        // The frame counts at top and bottom. Text 83.2 high with a frame of 1 gives 84 + 2 = 86,
        // which is used if the minimum is lower.
        const int frame = 2 * text->frameWidth();
        ui_webHolder->setMinimumHeight(std::max(minimum, static_cast<int>(std::ceil(size.height())) + frame));
    };
    connect(text->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, fit);
    // The text was set before the connection was made, so its first size may have been signalled
    // already and is fetched here.
    fit(text->document()->size());
}
