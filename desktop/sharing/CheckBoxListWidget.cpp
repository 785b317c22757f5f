/*
 * Builds a column of check boxes from a name-to-state map and reads the ticks back into such a
 * map; itemChanged passes each box's state change on as changed().
 */
#include "CheckBoxListWidget.h"

#include <QCheckBox>
#include <QSpacerItem>
#include <QVBoxLayout>

CheckBoxListWidget::CheckBoxListWidget(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
}

void CheckBoxListWidget::init(const QMap<QString, bool>& values) {
    // Emptied first, because setWidget below deletes the boxes these pointers refer to.
    checkBoxes.clear();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    // The spacer goes in first and each box is inserted before it, at 0, 1, 2 and so on, so the
    // boxes stay on top in map order.
    layout->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Expanding));
    int position = 0;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        auto* box = new QCheckBox(it.key(), content);
        // The state is set before the connection: filling the list is not a change.
        box->setChecked(it.value());
        layout->insertWidget(position++, box);
        connect(box, &QCheckBox::stateChanged, this, &CheckBoxListWidget::itemChanged);
        checkBoxes.insert(it.key(), box);
    }
    // Deletes the previous content with its boxes.
    setWidget(content);
    repaint();
}

void CheckBoxListWidget::getValues(QMap<QString, bool>& values) const {
    values.clear();
    for (auto it = checkBoxes.constBegin(); it != checkBoxes.constEnd(); ++it)
        values.insert(it.key(), it.value()->isChecked());
}

void CheckBoxListWidget::itemChanged() {
    modified = true;
    emit changed();
}
