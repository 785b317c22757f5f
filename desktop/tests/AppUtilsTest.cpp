// Location names and the dock badge.

#include "AppUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QRegularExpression>
#include <QWidget>

#include <vector>

namespace {

// Exercises the static AppUtils helpers by their results and through two hooks that hold
// process-wide state: a replacement host name and a sink that receives each dock icon redraw. Both
// are undone after use, by a null host name at the end of the name test and by the recorder's
// destructor. The order of the UpdateDockIcon calls matters, since whether an icon is redrawn
// depends on the count before it. The badge tests therefore finish with a count of 0, so that no
// badge is left behind.
TEST(AppUtils, HasIllegalUnicode) {
    struct Case {
        const char* what;
        QString text;
        bool illegal;
    };
    const std::vector<Case> cases = {
        {"empty", QString(), false},
        {"accented Latin", QStringLiteral("caf\u00e9"), false},
        {"plain name", QStringLiteral("Living-Room_2"), false},
        {"space", QStringLiteral("a b"), true},
        {"quotation mark", QStringLiteral("a\"b"), true},
        {"ampersand", QStringLiteral("a&b"), true},
        {"apostrophe", QStringLiteral("a'b"), true},
        {"solidus", QStringLiteral("a/b"), true},
        {"colon", QStringLiteral("a:b"), true},
        {"less-than", QStringLiteral("a<b"), true},
        {"greater-than", QStringLiteral("a>b"), true},
        {"at", QStringLiteral("a@b"), true},
        {"first private-use unit", QStringLiteral("a\ue000"), true},
        {"last private-use unit", QStringLiteral("\uf8ffa"), true},
        {"Hebrew letter", QStringLiteral("a\u05d0"), true},
        {"Arabic-Indic digit", QStringLiteral("\u0660"), true},
        {"right-to-left embedding", QStringLiteral("x\u202b"), true},
        {"right-to-left override", QStringLiteral("x\u202e"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppUtils::hasIllegalUnicode(c.text), c.illegal) << c.what;
}

TEST(AppUtils, CompliantComputerNameFromTheHostName) {
    struct Case {
        const char* what;
        QString hostName;
        QString stem;  // before "_" and the number
    };
    const QString forty = QStringLiteral("abcdefghij").repeated(4);
    // A label that loses all its characters falls back to "Computer", but an empty first label, as
    // in ".lan", gives an empty stem and a name such as "_12".
    const std::vector<Case> cases = {
        {"space removed, first label only", QStringLiteral(" my host.local"),
         QStringLiteral("myhost")},
        {"forbidden characters removed", QStringLiteral("a@b:c.lan"), QStringLiteral("abc")},
        {"private use only", QStringLiteral("\ue000\ue001.lan"), QStringLiteral("Computer")},
        {"Hebrew stays illegal", QStringLiteral("\u05d0\u05d1"), QStringLiteral("Computer")},
        {"host name starting with a dot", QStringLiteral(".lan"), QString()},
        {"long label", forty, forty},
    };
    // The number is not known in advance, so the pattern fixes just its form: 0 to 9999 without
    // leading zeros.
    const QRegularExpression pattern(QStringLiteral("^(.*)_(0|[1-9][0-9]{0,3})$"));
    for (const Case& c : cases) {
        AppUtils::SetHostNameForTest(c.hostName);
        QString name;
        AppUtils::GetCompliantComputerName(name);
        EXPECT_LE(name.size(), 30) << c.what;
        EXPECT_FALSE(AppUtils::hasIllegalUnicode(name)) << c.what << ": " << name.toStdString();
        const QRegularExpressionMatch match = pattern.match(name);
        ASSERT_TRUE(match.hasMatch()) << c.what << ": " << name.toStdString();
        // The limit of 30 cuts from the left, so the number survives. Forty letters plus "_7" make
        // 42 characters; right(30) drops the first 12 and keeps 28 letters and "_7". Shorter names
        // pass through whole.
        const QString expected = (c.stem + QStringLiteral("_") + match.captured(2)).right(30);
        EXPECT_EQ(name, expected) << c.what;
    }
    AppUtils::SetHostNameForTest(QString());
}

// Each redraw the icon seam sees: whether a badge was drawn, and which image.
class DockIconRecorder {
public:
    DockIconRecorder() {
        // The sink captures this object's address, so the recorder has to stay in place while it
        // is installed.
        AppUtils::SetDockIconSinkForTest(
            [this](const AppUtils::DockIconDrawing& drawing) { draws.push_back(drawing); });
    }
    // The destructor body runs before the members are destroyed, so the sink is gone while draws
    // still exists.
    ~DockIconRecorder() { AppUtils::SetDockIconSinkForTest(nullptr); }
    std::vector<AppUtils::DockIconDrawing> draws;
};

TEST(AppUtils, UpdateDockIconBadges) {
    DockIconRecorder recorder;
    AppUtils::UpdateDockIcon(5);
    ASSERT_EQ(recorder.draws.size(), 1u);
    // A copy, not a reference: later redraws grow the vector and may move its elements.
    const AppUtils::DockIconDrawing withFive = recorder.draws.back();
    ASSERT_FALSE(withFive.badge.isNull());
    EXPECT_EQ(withFive.icon.size(), QSize(128, 128));

    // 0 twice in a row redraws once, without badge.
    AppUtils::UpdateDockIcon(0);
    AppUtils::UpdateDockIcon(0);
    ASSERT_EQ(recorder.draws.size(), 2u);
    EXPECT_TRUE(recorder.draws.back().badge.isNull());
    EXPECT_NE(recorder.draws.back().icon, withFive.icon);

    // Out of range: the icon without badge, as for 0.
    for (int count : {100000, -1}) {
        AppUtils::UpdateDockIcon(count);
        EXPECT_TRUE(recorder.draws.back().badge.isNull()) << count;
        // Entry 1 is the drawing made by the first 0 above.
        EXPECT_EQ(recorder.draws.back().icon, recorder.draws[1].icon) << count;
    }

    // 5 -> 42 keeps the badge image; 99 -> 100 replaces it.
    AppUtils::UpdateDockIcon(5);
    // Equal cache keys mean the same image was reused, not that a second one with equal content
    // was loaded.
    const qint64 oneDigit = recorder.draws.back().badge.cacheKey();
    AppUtils::UpdateDockIcon(42);
    EXPECT_EQ(recorder.draws.back().badge.cacheKey(), oneDigit);
    AppUtils::UpdateDockIcon(99);
    const AppUtils::DockIconDrawing ninetyNine = recorder.draws.back();
    AppUtils::UpdateDockIcon(100);
    EXPECT_NE(recorder.draws.back().badge.cacheKey(), ninetyNine.badge.cacheKey());
    // Three digits need a wider badge than two.
    EXPECT_GT(recorder.draws.back().badge.width(), ninetyNine.badge.width());
    EXPECT_NE(recorder.draws.back().icon, ninetyNine.icon);
    AppUtils::UpdateDockIcon(0);
}

TEST(AppUtils, DockIconBecomesTheWindowsIcon) {
    // The window exists before the update and has no icon of its own, so windowIcon falls back to
    // the application's.
    QWidget window;
    AppUtils::UpdateDockIcon(3);
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), window.windowIcon().cacheKey());
    AppUtils::UpdateDockIcon(0);
}

TEST(AppUtils, SetFrontProcessShowsTheMainWindow) {
    AppUtils::SetFrontProcess();  // no window at all: nothing happens
    QMainWindow main;
    QWidget other;
    ASSERT_FALSE(main.isVisible());
    AppUtils::SetFrontProcess();
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(other.isVisible());
}

TEST(AppUtils, AirRuntimeIsNeverInstalledHere) {
    // Starting from 7 shows that the call itself writes the zeros.
    unsigned numbers[4] = {7, 7, 7, 7};
    EXPECT_FALSE(AppUtils::GetAirVersion(numbers[0], numbers[1], numbers[2], numbers[3]));
    for (unsigned n : numbers)
        EXPECT_EQ(n, 0u);
}

}  // namespace
