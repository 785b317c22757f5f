/*
 * Shows persons as rows and turns clicks on a row into signals carrying its name. On accept or
 * reject a row passes a pointer to itself to the list, which takes it out of the layout and then
 * emits its own signal; a changed tick leaves the row in place. Init must come before AddItem and
 * ClearList, which otherwise assert and return. The stretch stays the layout's last item, and rows
 * go in before it.
 */
#include "ManageUsersWidget.h"

#include "VekTrace.h"

#include <QStyle>
#include <QVBoxLayout>

namespace {
// Rows shorter than this are hard to hit with the pointer.
constexpr int kMinimumRowHeight = 30;
}  // namespace

ManageUserItemWidget::ManageUserItemWidget(QWidget* parent, const QString& name, bool showAccept,
                                           bool music, bool photo, bool /*video*/)
    : QWidget(parent), _name(name) {
    setupUi(this);
    if (showAccept)
        connect(ui_addItem, &QPushButton::clicked, this, &ManageUserItemWidget::addButtonClicked);
    else
        ui_addItem->hide();
    connect(ui_deleteItem, &QPushButton::clicked, this, &ManageUserItemWidget::deleteButtonClicked);
    ui_itemName->setText(_name);
    connect(ui_shareMusic, &QCheckBox::clicked, this, &ManageUserItemWidget::checkboxClicked);
    connect(ui_sharePhoto, &QCheckBox::clicked, this, &ManageUserItemWidget::checkboxClicked);
    // setChecked emits no clicked(), so filling the boxes sends no itemUpdated although they are
    // already connected.
    ui_shareMusic->setChecked(music);
    ui_sharePhoto->setChecked(photo);
    ui_shareVideo->setChecked(false);
    ui_shareVideo->hide();
    // Measured after the text is set and the unused controls are hidden. A hint of 22 becomes 30,
    // one of 41 stays 41.
    setFixedHeight(std::max(minimumSizeHint().height(), kMinimumRowHeight));
}

QSize ManageUserItemWidget::sizeHint() const {
    ensurePolished();
    return style()
        ->itemTextRect(fontMetrics(), QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, false, _name)
        .size();
}

void ManageUserItemWidget::addButtonClicked() {
    emit itemAccepted(this, ui_shareMusic->isChecked(), ui_sharePhoto->isChecked(),
                      ui_shareVideo->isChecked());
}

void ManageUserItemWidget::deleteButtonClicked() { emit itemRejected(this); }

void ManageUserItemWidget::checkboxClicked() {
    emit itemUpdated(_name, ui_shareMusic->isChecked(), ui_sharePhoto->isChecked(),
                     ui_shareVideo->isChecked());
}

ManageUsersWidget::ManageUsersWidget(QWidget* parent) : QScrollArea(parent) {
    QPalette white = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        white.setColor(group, QPalette::Window, QColor(255, 255, 255, 255));
    setPalette(white);
}

void ManageUsersWidget::Init() {
    if (_layout != nullptr)
        return;
    if (widget() == nullptr) {
        setWidgetResizable(true);
        setWidget(new QWidget);
    }
    _layout = new QVBoxLayout(widget());
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addStretch();
}

void ManageUsersWidget::AddItem(const QString& name, bool showAccept, bool music, bool photo,
                                bool video) {
    VEK_ASSERT(_layout);
    if (_layout == nullptr)
        return;
    auto* row = new ManageUserItemWidget(this, name, showAccept, music, photo, video);
    connect(row, &ManageUserItemWidget::itemAccepted, this, &ManageUsersWidget::acceptWidgetFromList);
    connect(row, &ManageUserItemWidget::itemRejected, this, &ManageUsersWidget::rejectWidgetFromList);
    connect(row, &ManageUserItemWidget::itemUpdated, this, &ManageUsersWidget::itemListChanged);
    connect(row, &ManageUserItemWidget::itemUpdated, this, &ManageUsersWidget::itemUpdated);
    // The stretch is at count() - 1: with two rows count() is 3, so the new row goes to index 2
    // and the stretch moves to 3.
    _layout->insertWidget(_layout->count() - 1, row);
}

QList<ManageUserItemWidget*> ManageUsersWidget::Rows() const {
    QList<ManageUserItemWidget*> rows;
    // The stretch has no widget, so the cast yields null and it is left out.
    for (int i = 0; _layout != nullptr && i < _layout->count(); ++i)
        if (auto* row = qobject_cast<ManageUserItemWidget*>(_layout->itemAt(i)->widget()))
            rows.append(row);
    return rows;
}

QString ManageUsersWidget::RemoveRow(QWidget* w) {
    auto* row = qobject_cast<ManageUserItemWidget*>(w);
    const QString name = row != nullptr ? row->Name() : QString();
    // removeWidget leaves the row visible as a child of the content, hence the hide(); Rows()
    // omits it from here on.
    _layout->removeWidget(w);
    w->hide();
    // The row is still inside its own clicked() handler.
    w->deleteLater();
    repaint();
    return name;
}

void ManageUsersWidget::acceptWidgetFromList(QWidget* w, bool music, bool photo, bool video) {
    VEK_ASSERT(_layout);
    if (_layout == nullptr || w == nullptr)
        return;
    // Removed before the signals, so receivers see a list without this row.
    const QString name = RemoveRow(w);
    emit itemAccepted(name, music, photo, video);
    emit itemListChanged();
}

void ManageUsersWidget::rejectWidgetFromList(QWidget* w) {
    VEK_ASSERT(_layout);
    if (_layout == nullptr || w == nullptr)
        return;
    const QString name = RemoveRow(w);
    emit itemRejected(name);
    emit itemListChanged();
}

// Rows are deleted at once, unlike in RemoveRow, so this must not be called from a signal of a row
// still in the layout.
void ManageUsersWidget::ClearList() {
    VEK_ASSERT(_layout);
    if (_layout == nullptr)
        return;
    // The index moves only past the stretch, since takeAt shifts later items down. The taken item
    // belongs to the caller and does not own its widget, hence two deletes.
    for (int i = 0; i < _layout->count();) {
        QWidget* w = _layout->itemAt(i)->widget();
        if (w == nullptr) {
            ++i;
            continue;
        }
        delete _layout->takeAt(i);
        delete w;
    }
    repaint();
    emit itemListChanged();
}
