#pragma once
// Small platform-facing operations the desktop's windows share. Every
// operation is static, returns a truth value or fills an out-argument, never
// throws, and traces its failures. On this system:
//   dock icon      the icon of the application's windows (the taskbar
//                  entry), with the number badge drawn on it; the tray
//                  icon is never touched
//   login items    an XDG autostart entry in $XDG_CONFIG_HOME/autostart
//   trash          QFile::moveToTrash
//   folders        the XDG user directories (videos, music, pictures)

#include <QImage>
#include <QString>

#include <functional>

class QNetworkProxy;
class QTranslator;

class AppUtils {
public:
    AppUtils() = delete;

    // Shows, raises and activates the active window, else the main window.
    static void SetFrontProcess();
    // True when `text` holds a character a location name may not hold.
    static bool hasIllegalUnicode(const QString& text);
    // Draws the application icon with `count` on a badge (none for 0 or
    // outside 1..99999) as the icon of the application's windows.
    static void UpdateDockIcon(int count);
    // Whether the internet answers: the outside probe host directly (or
    // through a SOCKS proxy), or through the configured web proxy both a
    // plain HTTP request and a tunnel to the service's web host.
    static bool IsConnectedToInternet();
    // Removes a folder and what it holds (symbolic links themselves, never
    // what they point to), else moves it to the trash.
    static bool DeleteFolder(const QString& path);
    // Before TheConfig exists: false when the user chose the menu bar (tray).
    static bool IsAppInDockAtInit();
    // Adds (or removes) this program's autostart entry; true once the
    // entries could be read.
    static bool SetUiAutoStart(bool enable);
    // Whether this program's entry at its current location exists.
    static bool GetUiAutoStart();
    // The companion viewer's runtime does not exist here: 0.0.0.0, false.
    static bool GetAirVersion(unsigned& major, unsigned& minor, unsigned& revision,
                              unsigned& build);
    // Unlinks the databases of the peer engine with their journal, WAL and
    // shared-memory files; false when one exists and cannot be removed.
    static bool DeleteDBFiles();
    // A location name from the host name, legal, with "_" and a number.
    static void GetCompliantComputerName(QString& name);
    // Qt's application-wide proxy: the configured SOCKS 5 proxy, or none.
    static void InitQtNetworkProxyClient();
    // Fills `proxy` with the configured web proxy's HTTP (or HTTPS) entry;
    // false, `proxy` untouched, when no web proxy is configured and enabled.
    static bool ConfigureQtHttpProxy(QNetworkProxy& proxy, bool https);
    static bool GetMyMoviesFolder(QString& path);
    static bool GetMyMusicFolder(QString& path);
    static bool GetMyPicturesFolder(QString& path);
    // Loads the translation of the user's first preferred language that has
    // one in the resource folder, and makes that locale the default.
    static bool SetApplicationLocale(QTranslator& translator);
    // The same with the translations of `folder`.
    static bool SetApplicationLocale(QTranslator& translator, const QString& folder);

    // Seams for tests.
    // What UpdateDockIcon drew: the icon, the badge image used (null when
    // none) and the count it was asked to show.
    struct DockIconDrawing {
        QImage icon;
        QImage badge;
        int count = 0;
    };
    using DockIconSink = std::function<void(const DockIconDrawing&)>;
    // Receives each redraw instead of the windows; empty puts them back.
    static void SetDockIconSinkForTest(DockIconSink sink);
    // The host name GetCompliantComputerName starts from (empty: the real one).
    static void SetHostNameForTest(const QString& hostName);
    // The executable the autostart entry names (empty: the running one).
    static void SetExecutablePathForTest(const QString& path);

    // The application's identifier, which marks its autostart entries.
    static const char* const kApplicationId;
};
