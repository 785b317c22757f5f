// The check-box list: order of the boxes, what init and a tick emit, and the
// values read back.

#include "CheckBoxListWidget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>

namespace {

// The texts of the content's boxes, top to bottom.
QStringList BoxTexts(const CheckBoxListWidget& list) {
    QStringList texts;
    // There is no content widget before the first init, and that counts as no boxes.
    if (list.widget() == nullptr)
        return texts;
    const QLayout* layout = list.widget()->layout();
    // The layout also holds the spacer, whose item has no widget; the cast of null gives null and
    // skips it.
    for (int i = 0; i < layout->count(); ++i)
        if (const auto* box = qobject_cast<QCheckBox*>(layout->itemAt(i)->widget()))
            texts.append(box->text());
    return texts;
}

// The match is exact, including case. The list must have been filled by init first, since its
// content widget is used unchecked.
QCheckBox* Box(const CheckBoxListWidget& list, const QString& text) {
    for (QCheckBox* box : list.widget()->findChildren<QCheckBox*>())
        if (box->text() == text)
            return box;
    return nullptr;
}

}  // namespace

TEST(CheckBoxList, BoxesStandInCodeUnitOrderAndInitEmitsNothing) {
    CheckBoxListWidget list;
    // The spy is attached before init, so a signal during filling would be counted.
    QSignalSpy changed(&list, &CheckBoxListWidget::changed);
    const QMap<QString, bool> values{{"b", false}, {"a", true}, {"B", true}, {"A", false}, {"Zoo", true}};
    // QMap sorts its keys, so the order written here does not matter.
    list.init(values);

    // Upper-case letters come before every lower-case one; "a" and "A" are two boxes.
    EXPECT_EQ(BoxTexts(list), (QStringList{"A", "B", "Zoo", "a", "b"}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(list.widgetResizable());
    QMap<QString, bool> read;
    list.getValues(read);
    EXPECT_EQ(read, values);
    // The spacer stays below the boxes.
    const QLayout* layout = list.widget()->layout();
    // The last layout item is the spacer.
    EXPECT_NE(layout->itemAt(layout->count() - 1)->spacerItem(), nullptr);
}

TEST(CheckBoxList, TickAndUntickEmitTwice) {
    CheckBoxListWidget list;
    list.init({{"Holiday", false}, {"Work", true}});
    QSignalSpy changed(&list, &CheckBoxListWidget::changed);
    QCheckBox* holiday = Box(list, "Holiday");
    ASSERT_NE(holiday, nullptr);
    holiday->click();
    QMap<QString, bool> read;
    list.getValues(read);
    EXPECT_EQ(read, (QMap<QString, bool>{{"Holiday", true}, {"Work", true}}));
    holiday->click();
    // One signal per click, in both directions: two clicks, two signals.
    EXPECT_EQ(changed.count(), 2);
    list.getValues(read);
    EXPECT_EQ(read, (QMap<QString, bool>{{"Holiday", false}, {"Work", true}}));
}

TEST(CheckBoxList, SecondInitReplacesTheContent) {
    CheckBoxListWidget list;
    list.init({{"Old", true}, {"Older", false}});
    // The guarded pointers turn null when their objects are destroyed.
    QPointer<QWidget> firstContent = list.widget();
    QPointer<QCheckBox> oldBox = Box(list, "Old");
    QSignalSpy changed(&list, &CheckBoxListWidget::changed);

    list.init({{"New", false}});
    // No event loop runs in between, so the old content must be gone by the time init returns, not
    // merely scheduled for deletion.
    EXPECT_TRUE(firstContent.isNull());
    EXPECT_TRUE(oldBox.isNull());
    // The stale entry shows that getValues replaces the map's content and does not add to it.
    QMap<QString, bool> read{{"stale", true}};
    list.getValues(read);
    EXPECT_EQ(read, (QMap<QString, bool>{{"New", false}}));
    EXPECT_EQ(BoxTexts(list), QStringList{"New"});
    EXPECT_EQ(changed.count(), 0);
}

TEST(CheckBoxList, EmptyBeforeInitAndAfterAnEmptyInit) {
    CheckBoxListWidget list;
    QMap<QString, bool> read{{"stale", true}};
    list.getValues(read);
    EXPECT_TRUE(read.isEmpty());
    list.init({});
    // An empty init still creates the content widget, unlike a list that was never filled.
    ASSERT_NE(list.widget(), nullptr);
    EXPECT_TRUE(BoxTexts(list).isEmpty());
    // Put back because the first read emptied the map.
    read.insert("stale", true);
    list.getValues(read);
    EXPECT_TRUE(read.isEmpty());
}
