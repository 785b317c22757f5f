// AppUtils login items: XDG autostart entries in $XDG_CONFIG_HOME/autostart.
// An entry is this application's when it carries the application's
// identifier (key X-HalvaneMedia-Id); it is at the current location when its
// Exec names this install's executable. Entries are read in name order.

#include "AppUtils.h"

#include "ConfigPlatform.h"
#include "VekTrace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace {

// Manages the login entry by reading the folder afresh on each call and keeping no state between
// calls. startWalk finds the executable, the folder and the entries that carry kIdKey; the two
// public functions then compare each entry's program with the executable. That comparison relies
// on the reading side undoing exactly what execValue writes. Both functions can delete files: even
// the query removes entries of this application that name another program.
constexpr const char* kIdKey = "X-HalvaneMedia-Id";
// readEntry refuses a file above 65536 bytes. Such a file is traced and skipped, so it never
// counts as this application's and is never removed.
constexpr qint64 kMaxEntryBytes = 64 * 1024;

QString& executableForTest() {
    static QString path;
    return path;
}

QString executablePath() {
    return executableForTest().isEmpty() ? QCoreApplication::applicationFilePath()
                                         : executableForTest();
}

// file is the path that removeEntry deletes. id and program stay empty when the entry lacks the
// key or an Exec line.
struct AutoStartEntry {
    QString file;
    QString id;
    QString program;  // the first word of Exec, unquoted
};

// A value of the entry file with its escapes (\s \n \t \r \\) undone.
QString unescapeValue(const QString& value) {
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        // A lone backslash at the end is kept as it is. Before an unlisted character the backslash
        // is dropped, so "\;" becomes ";".
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
            case 's': out += u' '; break;
            case 'n': out += u'\n'; break;
            case 't': out += u'\t'; break;
            case 'r': out += u'\r'; break;
            default: out += next; break;
        }
    }
    return out;
}

// The first argument of an Exec command line (after the value's escapes are
// undone): a double-quoted argument keeps its content with \" \` \$ \\ undone.
QString firstArgument(const QString& exec) {
    QString argument;
    int i = 0;
    while (i < exec.size() && exec[i] == u' ')
        ++i;
    if (i < exec.size() && exec[i] == u'"') {
        // Spaces inside the quotes belong to the argument: "/opt/My App/run" followed by options
        // gives /opt/My App/run. Without a closing quote the rest of the line is taken.
        for (++i; i < exec.size() && exec[i] != u'"'; ++i) {
            if (exec[i] == u'\\' && i + 1 < exec.size())
                ++i;
            argument += exec[i];
        }
        return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    for (; i < exec.size() && exec[i] != u' '; ++i)
        argument += exec[i];
    return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// The Exec value naming `program`: quoted as the Desktop Entry rules ask
// (reserved characters inside double quotes, with " ` $ \ escaped; % doubled),
// then escaped as a string value (\ doubled, line ends written as \n).
QString execValue(const QString& program) {
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Decided over the whole path first, because backslashes are added only inside quotes. The
    // four characters that need one are themselves in kReserved, so they always bring the quotes
    // with them.
    bool quote = false;
    for (QChar c : program)
        quote = quote || kReserved.contains(c);
    QString argument;
    for (QChar c : program) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            argument += u'\\';
        argument += c;
        if (c == u'%')
            argument += u'%';
    }
    if (quote)
        argument = u'"' + argument + u'"';
    // The second layer, applied after quoting because reading undoes it first. /opt/a$b becomes
    // "/opt/a\$b" in quotes and is stored as "/opt/a\\$b"; unescapeValue brings back the single
    // backslash and firstArgument then removes it.
    QString value;
    for (QChar c : argument) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

bool readEntry(const QString& file, AutoStartEntry& entry) {
    QFile input(file);
    // The size is checked before opening, so an oversized file is not read at all. A missing file
    // has size 0 and fails at open.
    if (input.size() > kMaxEntryBytes || !input.open(QIODevice::ReadOnly))
        return false;
    entry.file = file;
    bool inMainGroup = false;
    const QStringList lines = QString::fromUtf8(input.read(kMaxEntryBytes)).split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Keys count only inside [Desktop Entry]; an Exec line in another group, such as an
        // action's, must not replace the main one.
        if (line.startsWith(u'[')) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(u'=');
        // Skips lines without "=" and lines with nothing before it.
        if (!inMainGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        // When a key is repeated, the last line wins.
        if (key == QLatin1String(kIdKey))
            entry.id = value;
        else if (key == QLatin1String("Exec"))
            entry.program = firstArgument(value);
    }
    return true;
}

bool autoStartFolder(QString& folder) {
    std::string config;
    int error = 0;
    if (!ConfigPlatform::UserConfigFolder(config, error)) {
        VEK_ERROR("Failed to copy login items. Error: %d", error);
        return false;
    }
    folder = QString::fromUtf8(config.c_str()) + QStringLiteral("/autostart");
    return true;
}

// This application's entries, in name order; false when the folder exists
// but cannot be read.
bool readOwnEntries(const QString& folder, QList<AutoStartEntry>& own) {
    QDir dir(folder);
    // A missing folder counts as success with no entries, which lets SetUiAutoStart go on to
    // create it.
    if (!dir.exists())
        return true;
    if (!dir.isReadable()) {
        VEK_ERROR("Failed to copy login items. Error: %d", EACCES);
        return false;
    }
    const QStringList names =
        dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::System, QDir::Name);
    VEK_INFO("LIAECopyLoginItems returned %d items", static_cast<int>(names.size()));
    for (const QString& name : names) {
        AutoStartEntry entry;
        if (!readEntry(dir.filePath(name), entry)) {
            VEK_ERROR("CFArrayGetValueAtIndex(items, %d) failed!", static_cast<int>(own.size()));
            continue;
        }
        // Entries of other applications stop here, so the callers can only remove files that carry
        // this identifier.
        if (entry.id.compare(QLatin1String(AppUtils::kApplicationId), Qt::CaseInsensitive) != 0)
            continue;
        VEK_INFO("Bundle identifier: <%s>", entry.id.toUtf8().constData());
        own.append(entry);
    }
    return true;
}

void removeEntry(const AutoStartEntry& entry) {
    // A failed removal is traced and the caller goes on with the next entry.
    if (!QFile::remove(entry.file))
        VEK_ERROR("Failed to remove login item. Error: %d", EACCES);
}

bool addEntry(const QString& folder, const QString& program) {
    if (!QDir().mkpath(folder)) {
        VEK_ERROR("Failed to add login item. Error: %d", EACCES);
        return false;
    }
    // Another application's file of the same name is left alone.
    const QString stem = folder + u'/' + QLatin1String(AppUtils::kApplicationId);
    QString path = stem + QStringLiteral(".desktop");
    // Tries the plain name, then -1, -2 and so on. The link test is needed because exists()
    // follows links and reports false for one whose target is gone.
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + u'-' + QString::number(n) + QStringLiteral(".desktop");
    // QSaveFile writes to a temporary file and puts it in place at commit, so a half-written entry
    // never appears under the final name. An earlier write error also makes commit fail.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        VEK_ERROR("Failed to add login item. Error: %d", EACCES);
        return false;
    }
    // The three values go in with a single arg call, which does not look for markers in the
    // inserted text. With chained calls, a path containing "%2" would be altered by the next one.
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Halvane Media\n"
                             "Comment=Shares music and photos with friends\n"
                             "Exec=%1\n"
                             "Terminal=false\n"
                             "%2=%3\n")
                             .arg(execValue(program), QLatin1String(kIdKey),
                                  QLatin1String(AppUtils::kApplicationId));
    file.write(text.toUtf8());
    if (!file.commit()) {
        VEK_ERROR("Failed to add login item. Error: %d", EIO);
        return false;
    }
    return true;
}

// This program, the autostart folder and this application's entries there.
bool startWalk(QString& program, QString& folder, QList<AutoStartEntry>& own) {
    program = executablePath();
    VEK_INFO("Bundle identifier: <%s>", AppUtils::kApplicationId);
    VEK_INFO("Bundle URL: <%s>", program.toUtf8().constData());
    // The folder must be known before it can be read; a failure of either step ends the call with
    // false.
    return autoStartFolder(folder) && readOwnEntries(folder, own);
}

}  // namespace

void AppUtils::SetExecutablePathForTest(const QString& path) {
    executableForTest() = path;
}

bool AppUtils::GetUiAutoStart() {
    QString program;
    QString folder;
    QList<AutoStartEntry> own;
    if (!startWalk(program, folder, own))
        return false;
    for (const AutoStartEntry& entry : own) {
        if (entry.program == program) {
            VEK_INFO("Found Item");
            return true;
        }
        // Reached only for entries before the match, since the return above ends the walk. Entries
        // after it stay until a later SetUiAutoStart.
        removeEntry(entry);
    }
    return false;
}

bool AppUtils::SetUiAutoStart(bool enable) {
    QString program;
    QString folder;
    QList<AutoStartEntry> own;
    if (!startWalk(program, folder, own))
        return false;
    // When disabling, found starts true, so every own entry is removed and none is added. When
    // enabling, the first entry naming this program is kept and the others go: with old, current,
    // current, only the second stays.
    bool found = !enable;
    for (const AutoStartEntry& entry : own) {
        if (found || entry.program != program)
            removeEntry(entry);
        else
            found = true;
    }
    // Comes after the removals, so addEntry can take a file name that an outdated entry has just
    // given up.
    if (!found)
        addEntry(folder, program);
    return true;
}
