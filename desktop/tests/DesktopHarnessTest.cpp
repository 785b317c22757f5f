// The seams every desktop window relies on: message boxes, intervals, the
// available geometry and the opening of addresses.

#include "DesktopIntervals.h"
#include "DesktopMessageBox.h"
#include "DesktopPlatform.h"
#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// While the ScriptedMessageBoxes object lives, each call is answered with Cancel and its request
// recorded in call order, so no box has to be clicked and request i can be compared with row i of
// the table.
TEST(DesktopMessageBoxes, ButtonSetsReachTheScriptedAnswerer) {
    ScriptedMessageBoxes boxes(QMessageBox::Cancel);
    EXPECT_EQ(DesktopMessageBox::Failure(nullptr, QStringLiteral("Cannot connect")),
              QMessageBox::Cancel);
    DesktopMessageBox::Warning(nullptr, QStringLiteral("Name too short"));
    DesktopMessageBox::Confirm(nullptr, QStringLiteral("Reset?"));
    DesktopMessageBox::Confirm(nullptr, QStringLiteral("Quit?"), true,
                               QStringLiteral("Halvane Media - Invitation Error"));
    const QList<MessageBoxRequest>& r = boxes.Requests();
    // A wrong count ends the test here, because the loop and the last check index r[0] to r[3].
    ASSERT_EQ(r.size(), 4);
    struct Expected {
        MessageKind kind;
        QString title;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton escapeButton;
    };
    const QString title = QStringLiteral("Halvane Media");
    // Failure offers Close alone and Warning offers Ok alone, so that one button is also the
    // default and the escape button. Confirm offers Ok and Cancel with Cancel as the default;
    // passing true moves the default to Ok, while escape stays on Cancel. The fourth argument
    // replaces the usual title.
    const Expected expected[] = {
        {MessageKind::Critical, title, QMessageBox::Close, QMessageBox::Close, QMessageBox::Close},
        {MessageKind::Warning, title, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
        {MessageKind::Question, title, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
         QMessageBox::Cancel},
        {MessageKind::Question, QStringLiteral("Halvane Media - Invitation Error"),
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r[i].kind, expected[i].kind) << i;
        EXPECT_EQ(r[i].title, expected[i].title) << i;
        EXPECT_EQ(r[i].buttons, expected[i].buttons) << i;
        EXPECT_EQ(r[i].defaultButton, expected[i].defaultButton) << i;
        EXPECT_EQ(r[i].escapeButton, expected[i].escapeButton) << i;
    }
    EXPECT_EQ(r[0].text, QStringLiteral("Cannot connect"));
}

// Without an answerer the real box is shown: its title, buttons and default.
TEST(DesktopMessageBoxes, RealBoxCarriesTheRequest) {
    QString seenTitle;
    bool cancelIsDefault = false;
    int seenButtons = 0;
    // The timer is set before Confirm, which blocks in the modal box's own event loop. That loop
    // runs this lambda, which reads the box and then clicks Cancel; without the click Confirm
    // would not return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seenTitle = box->windowTitle();
        seenButtons = static_cast<int>(box->buttons().size());
        // The two getters return different pointer types, so both buttons are compared as
        // QAbstractButton.
        cancelIsDefault = static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::Cancel);
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(DesktopMessageBox::Confirm(nullptr, QStringLiteral("Reset?")), QMessageBox::Cancel);
    EXPECT_EQ(seenTitle, QStringLiteral("Halvane Media"));
    EXPECT_EQ(seenButtons, 2);
    EXPECT_TRUE(cancelIsDefault);
}

// Each interval is read at full length, then with a divisor of 1000: ProbeLimit goes from 5000 to
// 5 ms, while DesktopIntervalFullMs still gives 5000.
TEST(DesktopIntervals, ScaledDownForTests) {
    const std::pair<DesktopInterval, int> table[] = {
        {DesktopInterval::ProbeLimit, 5000},     {DesktopInterval::TenSeconds, 10000},
        {DesktopInterval::FifteenSeconds, 15000}, {DesktopInterval::ThirtySeconds, 30000},
        {DesktopInterval::OneMinute, 60000},     {DesktopInterval::FiveMinutes, 300000},
        {DesktopInterval::OneHour, 3600000},
    };
    for (const auto& [interval, ms] : table) {
        EXPECT_EQ(DesktopIntervalMs(interval), ms);
        SetDesktopIntervalScaleForTest(1000);
        EXPECT_EQ(DesktopIntervalMs(interval), ms / 1000);
        EXPECT_EQ(DesktopIntervalFullMs(interval), ms);
        // The divisor goes back to 1 in each round, since the next row first expects its unscaled
        // value.
        SetDesktopIntervalScaleForTest(1);
    }
    // 5000 / 10000000 is 0 in whole numbers, and the expected result is 1.
    SetDesktopIntervalScaleForTest(10000000);
    EXPECT_EQ(DesktopIntervalMs(DesktopInterval::ProbeLimit), 1) << "never below 1 ms";
    SetDesktopIntervalScaleForTest(1);
}

// With both arguments the wait is multiplied by the second and divided by the first: 5000 ms with
// divisor 2 and multiplier 5 gives 12500.
TEST(DesktopIntervals, StretchedForSlowBuilds) {
    struct Row {
        int divisor, multiplier;
        DesktopInterval interval;
        int ms;
    };
    // One hour times 1000 is 3600000000, more than an int holds (2147483647), so that row expects
    // INT_MAX.
    const Row rows[] = {
        {1, 5, DesktopInterval::ProbeLimit, 25000},
        {2, 5, DesktopInterval::ProbeLimit, 12500},
        {1, 5, DesktopInterval::OneHour, 18000000},
        {1, 1000, DesktopInterval::OneHour, INT_MAX},  // held at the largest wait
        {0, 0, DesktopInterval::TenSeconds, 10000},      // below 1 counts as 1
    };
    for (const Row& row : rows) {
        SetDesktopIntervalScaleForTest(row.divisor, row.multiplier);
        EXPECT_EQ(DesktopIntervalMs(row.interval), row.ms) << row.divisor << " " << row.multiplier;
    }
    // The scale outlasts the test, so it is reset for the tests that follow. Only the divisor is
    // passed, and the multiplier is expected to be 1 again as well.
    SetDesktopIntervalScaleForTest(1);
    EXPECT_EQ(DesktopIntervalMs(DesktopInterval::ProbeLimit), 5000) << "the multiplier restored too";
}

TEST(DesktopPlatformSeams, InjectedGeometryAndCapturedUrls) {
    const QRect injected(0, 22, 1024, 746);
    DesktopPlatform::SetAvailableGeometryForTest(injected);
    EXPECT_EQ(DesktopPlatform::AvailableGeometry(), injected);
    // An empty optional takes the injected rectangle away, so the primary screen answers again,
    // here and in later tests.
    DesktopPlatform::SetAvailableGeometryForTest(std::nullopt);
    EXPECT_EQ(DesktopPlatform::AvailableGeometry(),
              QGuiApplication::primaryScreen()->availableGeometry());

    UrlCatcher catcher;
    // Qt calls the handler by its slot name, so "Open" must stay a slot of UrlCatcher taking a
    // QUrl. Only https addresses reach it.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    const QUrl faq(QStringLiteral("https://127.0.0.1/faq/"));
    EXPECT_TRUE(DesktopPlatform::OpenUrl(faq));
    // The handler is registered for the whole process; removing it gives https back to the default
    // handling before the catcher goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(catcher.Urls(), QList<QUrl>{faq});
}

}  // namespace
