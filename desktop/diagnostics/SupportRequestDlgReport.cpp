// The system report of the support request: its sections in report order.
// Texts are not translated: Technical Support reads them.

#include "SupportRequestDlg.h"

#include "AppUtils.h"
#include "ConfigManager.h"
#include "VekFilePath.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>

#include <arpa/inet.h>

namespace {

// Shared folder paths pass through here as well as config strings, so VekFilePath has to stay
// convertible to VekUtf8String.
QString fromUtf8(const VekUtf8String& text) {
    return QString::fromStdString(text.ToStdString());
}

// A command of the report: found on PATH, given kCommandMilliSeconds.
struct ReportCommand {
    // The program is started directly, not through a shell, so the arguments arrive as listed,
    // with no quoting, wildcards or pipes.
    const char* program;
    QStringList arguments;
    const char* emptyText;   // appended when it printed nothing
    const char* failedText;  // appended when it did not start or finish in time
    bool newline;            // a line break after its output
};

// Appends the command's output or its empty or failed text; false when it failed.
bool runCommand(const ReportCommand& command, QString& text) {
    // An empty path means the program is not on PATH. Nothing is started then, and the failed text
    // is appended below.
    const QString path = QStandardPaths::findExecutable(QLatin1String(command.program));
    QProcess process;
    // Both redirections must come before start() to take effect. Error messages stay out of the
    // report, and a command that reads its input meets end of file instead of waiting until the
    // time limit.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    if (!path.isEmpty())
        process.start(path, command.arguments);
    // This blocks the calling thread until the command ends or 3000 ms have passed, and it is also
    // false when the program could not be started. The exit code is not looked at: a command that
    // ends with an error status still has its output reported.
    if (path.isEmpty() || !process.waitForFinished(SupportRequestDlg::kCommandMilliSeconds)) {
        // An abandoned command is killed with its process object.
        text += QLatin1String(command.failedText);
        return false;
    }
    QByteArray output = process.readAllStandardOutput();
    // The output is cut at the first NUL byte, so "abc", NUL, "def" leaves "abc". Output that
    // begins with a NUL becomes empty and gets the empty text.
    const int end = output.indexOf('\0');
    if (end >= 0)
        output.truncate(end);
    if (output.isEmpty()) {
        text += QLatin1String(command.emptyText);
        // Printing nothing counts as success. formatSystemInfo relies on this difference to decide
        // whether to go on.
        return true;
    }
    text += QString::fromUtf8(output);
    // Where the output already ends in a line break, this one leaves a blank line before the next
    // section.
    if (command.newline)
        text += QLatin1Char('\n');
    return true;
}

QString dotted(uint32_t networkOrderAddress) {
    return QHostAddress(ntohl(networkOrderAddress)).toString();
}

// Only the low 16 bits count, and they are in network order. On a little-endian machine port 8080
// (0x1F90) is held as 0x901F and swapped back before printing.
QString port(uint32_t networkOrderPort) {
    return QString::number(ntohs(static_cast<uint16_t>(networkOrderPort)));
}

// The value of one "KEY=value" line of an os-release file, quotes removed.
QString osReleaseValue(const QString& content, const QString& key) {
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The key must start the line and be followed directly by the equals sign, so NAME does
        // not match a PRETTY_NAME line. The first match wins.
        if (!line.startsWith(key + QLatin1Char('=')))
            continue;
        QString value = line.mid(key.size() + 1).trimmed();
        // Quotes go only as a pair of the same kind: "12" in double quotes becomes 12, while a
        // value that is one lone quote stays. The size test keeps that single character from
        // counting as both ends. Escapes inside the value are left as they are.
        if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) ||
                                  value.startsWith(QLatin1Char('\''))) &&
            value.endsWith(value.at(0)))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    // A missing key and empty content both end here, and the report line then shows nothing for
    // the value.
    return QString();
}

// Entry 0 is never printed: folder sharing has lines of its own.
const char* const typeName[] = {
    "Shared Folders", "iTunes",        "Winamp",        "Only 'My Music'",
    "No sharing",     "Only 'My Pictures'", "Windows Media Player",
    "Only 'My Videos'", "iPhoto 6 or 7", "iPhoto 8 or later",
};

}  // namespace

// The folders matter only for type 0. Type 4 gives "Music Sharing: No sharing" whatever the list
// holds, while type 0 with two folders gives a heading and two indented lines.
QString formatMediaType(const char* name, ConfigManager::FileSharingType type,
                        const std::vector<VekFilePath>& folders) {
    // The value is an index into typeName, whose order must follow the enumeration. The unsigned
    // type turns a negative value into a huge one, so the single range check covers both ends;
    // valid values are 0 to 9.
    const uint32_t value = static_cast<uint32_t>(type);
    const QString label = QLatin1String(name);
    if (value >= std::size(typeName))
        return QStringLiteral("%1: Illegal value %2\n").arg(label).arg(value);
    if (value != 0)
        return QStringLiteral("%1: %2\n").arg(label, QLatin1String(typeName[value]));
    if (folders.empty())
        return QStringLiteral("%1:  Sharing by folder, with no shared folders set!!!\n").arg(label);
    QString text = QStringLiteral("%1: sharing folder(s):\n").arg(label);
    for (const VekFilePath& folder : folders)
        text += QStringLiteral("     %1\n").arg(fromUtf8(folder));
    return text;
}

// Each section appends to the same string, so text already in it is kept. Six commands are run one
// after another in the calling thread, and at 3 seconds each their waits can add up to about 18
// seconds.
void SupportRequestDlg::formatOutput(QString& text) {
    formatDiskspaceInfo(text);
    formatITunesInfo(text);
    formatIPhotoInfo(text);
    formatAirInfo(text);
    formatUserInfo(text);
    formatOsInfo(text);
    formatProcessorInfo(text);
    formatFileSharing(text);
    formatNetworkScanStatus(text);
    formatIpConfig(text);
    formatProcessList(text);
    formatSystemInfo(text);
}

void SupportRequestDlg::formatDiskspaceInfo(QString& text) {
    // The build time is in seconds since the epoch and is shown as a local date, so the day can
    // differ between time zones.
    const QDateTime built = QDateTime::fromSecsSinceEpoch(TheConfig->BuildTime());
    text += QStringLiteral("Application Build Number: %1 (built %2)\n")
                .arg(TheConfig->BuildNumber())
                .arg(built.toString(QStringLiteral("MM-dd-yyyy")));
    const QString folder = fromUtf8(TheConfig->GetExecutableFolder());
    text += QStringLiteral("Application folder: %1 (%2)\n")
                .arg(folder, QFileInfo(folder).isWritable() ? QStringLiteral("writable")
                                                             : QStringLiteral("read-only"));
    // The -k option fixes the unit at 1024 bytes, which keeps the figures comparable between
    // machines.
    text += QStringLiteral("Disk availability:\n");
    runCommand({"df", {QStringLiteral("-k")}, "ERROR: 'df' empty output!\n", "'df' failed\n", true},
               text);
}

// No music application to look up here: only the library path.
void SupportRequestDlg::formatITunesInfo(QString& text) {
    VekUtf8String path;
    TheConfig->GetITunesLibraryPath(path);
    text += QStringLiteral("iTunes Library Path: %1\n").arg(fromUtf8(path));
}

void SupportRequestDlg::formatIPhotoInfo(QString& text) {
    VekUtf8String path;
    TheConfig->GetIPhotoLibraryPath(path);
    text += QStringLiteral("iPhoto Library Path: %1\n").arg(fromUtf8(path));
}

void SupportRequestDlg::formatAirInfo(QString& text) {
    unsigned major = 0, minor = 0, revision = 0, build = 0;
    if (AppUtils::GetAirVersion(major, minor, revision, build))
        text += QStringLiteral("AIR Version: %1.%2.%3.%4\n")
                    .arg(major)
                    .arg(minor)
                    .arg(revision)
                    .arg(build);
    else
        text += QStringLiteral("AIR not found!\n");
}

void SupportRequestDlg::formatUserInfo(QString& text) {
    VekUtf8String screenName;
    TheConfig->GetScreenName(screenName);
    // An empty name is spelled out, so that the line does not just stop after its colon. The
    // location below is treated the same way.
    text += screenName.ToStdString().empty()
                ? QStringLiteral("Screen Name: (empty)\n")
                : QStringLiteral("Screen Name: %1\n").arg(fromUtf8(screenName));
    text += QStringLiteral("Host name: %1\n").arg(QHostInfo::localHostName());
    VekUtf8String location;
    TheConfig->GetLocation(location);
    text += location.ToStdString().empty()
                ? QStringLiteral("Location Name: (empty)\n")
                : QStringLiteral("Location Name: %1\n").arg(fromUtf8(location));
    // The label has no line break because the output of id or the failed text continues its line.
    // The empty text brings its own breaks to leave the line first.
    text += QStringLiteral("User Name and Group(s): ");
    // id ends its own line.
    runCommand({"id", {}, "\n\nERROR: user name query empty output!\n", "user name query failed\n",
                false},
               text);
}

void SupportRequestDlg::formatOsInfo(QString& text) {
    QFile file(QStringLiteral("/etc/os-release"));
    QString content;
    // If the file cannot be opened, content stays empty and both lines below are still written,
    // without a name or version. The kernel version shown as build does not depend on the file.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        content = QString::fromUtf8(file.readAll());
    text += QStringLiteral("OS Name: %1\n").arg(osReleaseValue(content, QStringLiteral("NAME")));
    text += QStringLiteral("OS Version: %1 (build: %2)\n")
                .arg(osReleaseValue(content, QStringLiteral("VERSION_ID")),
                     QSysInfo::kernelVersion());
}

void SupportRequestDlg::formatProcessorInfo(QString& text) {
    // This is the architecture of the running machine, which can differ from the one the program
    // was built for.
    text += QStringLiteral("\nProcessor Type: %1\n").arg(QSysInfo::currentCpuArchitecture());
}

void SupportRequestDlg::formatFileSharing(QString& text) {
    // One vector serves both media kinds in turn. The photo lines are right only if the second
    // getter replaces the music folders rather than adding to them.
    std::vector<VekFilePath> folders;
    TheConfig->GetMusicServerSharedFolders(folders);
    text += formatMediaType("Music Sharing", TheConfig->GetMusicFileSharingType(), folders);
    TheConfig->GetPhotoServerSharedFolders(folders);
    text += formatMediaType("Photo Sharing", TheConfig->GetPhotoFileSharingType(), folders);
}

void SupportRequestDlg::formatNetworkScanStatus(QString& text) {
    const char* status = "Unknown";
    switch (static_cast<int>(TheConfig->GetLastNatScanStatus())) {
    case 1: status = "Success"; break;
    case 2: status = "TCP Error"; break;
    case 3: status = "NAT test error"; break;
    default: break;
    }
    text += QStringLiteral("Network Scan Status: %1\n").arg(QLatin1String(status));
    // The category is printed in hexadecimal behind a written 0x, so 18 appears as 0x12.
    text += QStringLiteral("Network Type: 0x%1 (hairpin = %2)\n")
                .arg(QString::number(TheConfig->GetNatCategory(), 16),
                     TheConfig->GetNatHairpin() ? QStringLiteral("true") : QStringLiteral("false"));
    text += QStringLiteral("Network Local: %1\n").arg(dotted(TheConfig->GetLocalIp()));
    std::string arp;
    TheConfig->GetArpAddr(arp);
    text += QStringLiteral("NIC Addr: %1\n").arg(QString::fromStdString(arp));
}

// The proxy line: the password itself is never written.
void SupportRequestDlg::formatIpConfig(QString& text) {
    if (!TheConfig->GetNetworkProxyEnabled()) {
        text += QStringLiteral("No proxy enabled\n");
    } else {
        // Both values are read only to see whether they are filled. A user name without a password
        // is reported as no proxy account.
        VekUtf8String user, password;
        TheConfig->GetNetworkProxyUsername(user);
        TheConfig->GetNetworkProxyPassword(password);
        const QString note = !user.ToStdString().empty() && !password.ToStdString().empty()
                                 ? QStringLiteral("proxy account/password are set")
                                 : QStringLiteral("no proxy account is set");
        // The host is shown twice, as the stored address and as the configured name, each with the
        // same port. All markers are filled in one arg call, so a host name containing a percent
        // sign and a digit is not expanded again.
        const ProxyConfig proxy = TheConfig->GetProxyConfig();
        if (proxy.type == ProxyConfig::SOCKS5)
            text += QStringLiteral("SOCKS Proxy enabled with host %1:%3 (%2:%3) and %4\n")
                        .arg(dotted(proxy.address), fromUtf8(proxy.host), port(proxy.port), note);
        else if (proxy.type == ProxyConfig::WEB)
            text += QStringLiteral("WebProxy enabled with HTTP host %1:%3 (%2:%3), HTTPS host "
                                   "%4:%6 (%5:%6) and %7\n")
                        .arg(dotted(proxy.address), fromUtf8(proxy.host), port(proxy.port),
                             dotted(proxy.httpsAddress), fromUtf8(proxy.httpsHost),
                             port(proxy.httpsPort), note);
        else
            text += QStringLiteral("Proxy ERROR: Enabled and not configured proxy (type = %1)\n")
                        .arg(proxy.type);
    }
    // The interface addresses follow in every case, with or without a proxy.
    runCommand({"ip", {QStringLiteral("-brief"), QStringLiteral("address")},
                "\n\nERROR: ip -brief address empty output!\n", "ip -brief address failed\n", true},
               text);
}

// Process names only: a command line may hold a password ("-p").
void SupportRequestDlg::formatProcessList(QString& text) {
    runCommand({"ps", {QStringLiteral("-eo"), QStringLiteral("pid,user,comm")},
                "\n\nERROR: ps -eo pid,user,comm empty output!\n\n",
                "ps -eo pid,user,comm failed\n", true},
               text);
}

void SupportRequestDlg::formatSystemInfo(QString& text) {
    // When lscpu fails, the section ends here and lsof is not tried. Empty lscpu output is no
    // failure, so lsof still runs.
    if (!runCommand({"lscpu", {}, "\n\nERROR: lscpu empty output!\n\n", "lscpu failed\n", true},
                    text))
        return;
    // The -c option limits the list to processes whose command starts with the given name; without
    // it lsof would list the open files of the whole machine.
    runCommand({"lsof", {QStringLiteral("-c"), QStringLiteral("Halvane")},
                "\n\nERROR:lsof empty output!\n\n", "lsof failed\n", true},
               text);
}
