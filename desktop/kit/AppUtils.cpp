// AppUtils: the front window, location names, the dock preference before the
// configuration exists, the companion runtime and the interface language.

#include "AppUtils.h"

#include "ConfigManager.h"
#include "UserPreferencesPList.h"
#include "VekPortC.h"
#include "VekTrace.h"

#include <QApplication>
#include <QDir>
#include <QHostInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <QWidget>

#include <cstdint>
#include <cstdlib>

// Independent helpers for the desktop's windows, plus the identifier that the autostart code
// writes and looks for. The one longer path is the location name: the host name, or its test
// override, is cut at the first dot, cleaned by the same check that hasIllegalUnicode offers to
// callers, and given a number. The locale set-up changes process-wide state, the default QLocale,
// as well as the translator it is given.
const char* const AppUtils::kApplicationId = "media.halvane.HalvaneMedia";

namespace {

// A function-local static is built at first use, so it does not depend on the order in which
// static objects are initialised. Empty means the real host name.
QString& hostNameForTest() {
    static QString name;
    return name;
}

// The nine characters a location name may not hold.
constexpr char16_t kForbidden[] = {u' ', u'"', u'&', u'\'', u'/', u':', u'<', u'>', u'@'};

bool isIllegalUnit(QChar unit) {
    for (char16_t forbidden : kForbidden) {
        if (unit.unicode() == forbidden)
            return true;
    }
    // The Unicode private use area, whose characters have no agreed meaning.
    if (unit.unicode() >= 0xE000 && unit.unicode() <= 0xF8FF)
        return true;
    // Right-to-left letters, Arabic numerals and the right-to-left embedding and override marks.
    switch (unit.direction()) {
        case QChar::DirR:
        case QChar::DirAN:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
            return true;
        default:
            return false;
    }
}

QWidget* frontWindow() {
    // There is no active window while another application has the focus; the first top-level
    // QMainWindow is used then.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->inherits("QMainWindow"))
            return top;
    }
    return nullptr;
}

}  // namespace

void AppUtils::SetFrontProcess() {
    QWidget* window = frontWindow();
    if (window == nullptr)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

bool AppUtils::hasIllegalUnicode(const QString& text) {
    for (QChar unit : text) {
        if (isIllegalUnit(unit))
            return true;
    }
    return false;
}

void AppUtils::SetHostNameForTest(const QString& hostName) {
    hostNameForTest() = hostName;
}

void AppUtils::GetCompliantComputerName(QString& name) {
    const QString host =
        hostNameForTest().isEmpty() ? QHostInfo::localHostName() : hostNameForTest();
    // Only the part before the first dot is kept: "my pc.local" gives "my pc", then "mypc" below,
    // and in the end a name such as "mypc_1234".
    name = host.split(u'.').value(0);
    if (hasIllegalUnicode(name)) {
        static const QRegularExpression forbidden(QStringLiteral(
            "[\\x{0020}\\x{0022}\\x{0026}\\x{0027}\\x{002F}\\x{003A}\\x{003C}\\x{003E}\\x{0040}]"));
        name.remove(forbidden);
        // The expression removes only the nine listed characters. If private use or right-to-left
        // ones are left, the whole name is replaced.
        if (hasIllegalUnicode(name))
            name = QStringLiteral("Computer");
    }
    // The UI's random generator is seeded at start-up.
    const uint32_t first = static_cast<uint32_t>(std::rand());
    const uint32_t second = static_cast<uint32_t>(std::rand());
    // The remainder lies between 0 and 9999, so the suffix with its underscore takes at most five
    // characters.
    const uint32_t number = (_Port_GetMilliSeconds() + (first ^ 2u) + second) % 10000u;
    name += QStringLiteral("_") + QString::number(number);
    // Cuts from the front so that the number survives: 40 characters plus "_1234" make 45, and the
    // first 15 are dropped.
    name = name.right(30);
}

bool AppUtils::IsAppInDockAtInit() {
    VEK_ASSERT(TheConfig == NULL);
    UserPreferencesPList preferences;
    // Stays false, meaning the dock, if GetBool stores nothing. The preferences are read directly
    // because TheConfig does not exist yet.
    bool inMenuBar = false;
    preferences.GetBool(VekUtf8String("Run in Menu Bar"), inMenuBar);
    VEK_INFO(inMenuBar ? "App is located in the menu bar" : "App is located in the dock");
    return !inMenuBar;
}

bool AppUtils::GetAirVersion(unsigned& major, unsigned& minor, unsigned& revision,
                             unsigned& build) {
    major = minor = revision = build = 0;
    VEK_INFO("AIR probably not installed");
    return false;
}

bool AppUtils::SetApplicationLocale(QTranslator& translator) {
    const QString folder = TheConfig != nullptr
                               ? QString::fromUtf8(TheConfig->GetResourceFolder().GetText())
                               : QString();
    return SetApplicationLocale(translator, folder);
}

bool AppUtils::SetApplicationLocale(QTranslator& translator, const QString& folder) {
    static const QString kPrefix = QStringLiteral("lang.");
    static const QString kDefault = QStringLiteral("en_US");
    QString name;
    for (const QString& language : QLocale::system().uiLanguages()) {
        const QLocale locale(language);
        name = locale.name();
        // QTranslator::load also tries shortened names, so lang.de can serve de_DE.
        if (translator.load(kPrefix + name, folder)) {
            QLocale::setDefault(locale);
            VEK_INFO("Translation found for locale <%s>", name.toUtf8().constData());
            return true;
        }
        // Languages listed after plain "en" are not tried. Setting name to the default also stops
        // the code below from loading the same file a second time.
        if (language == QLatin1String("en")) {
            name = kDefault;
            break;
        }
        // If the loop runs out, name is empty and therefore differs from kDefault, which lets the
        // fallback load run.
        name.clear();
    }
    // Set even if no translation loads, so that number and date formats match the English texts.
    QLocale::setDefault(QLocale(kDefault));
    if (name != kDefault && translator.load(kPrefix + kDefault, folder)) {
        VEK_INFO("Translation found for locale <%s>", kDefault.toUtf8().constData());
        return true;
    }
    VEK_WARNING("Translation not found for locale <%s>, using native strings",
                name.toUtf8().constData());
    return false;
}
