/*
 * Turns what a sharing form's folder selector shows into a folder list and a sharing type, and the
 * count that follows into at most one message box. FolderType and CollectFolders branch on the
 * same check box, so the type and the list agree when a form asks for both in one pass.
 * ShowCountNote then picks a text, and RescanNote adds its own after the form has worked out the
 * restart answer. Nothing is kept between calls, and the functions at the end carry a library's
 * names into a check box list and back.
 */
#include "SharingFormSupport.h"

#include "CheckBoxListWidget.h"
#include "DesktopMessageBox.h"
#include "SelectFoldersWidget.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>

namespace {

// The rescan interval that means "rescan by itself".
constexpr unsigned kAutomaticRescan = 30;

// Free functions have no tr() of their own, so the context is named here; texts passed in by a
// form are already translated in that form's context.
QString Tr(const char* text) { return QCoreApplication::translate("SharingForm", text); }

QString NameOf(const VekFilePath& path) { return QString::fromUtf8(path.GetText(), path.GetLength()); }

}  // namespace

namespace SharingForm {

QString DefaultFolder(StandardFolderGetter getter) {
    QString folder;
    if (!getter(folder))
        folder = QDir::toNativeSeparators(QDir::homePath());
    return folder;
}

ConfigManager::FileSharingType FolderType(const SelectFoldersWidget& selector,
                                          ConfigManager::FileSharingType standardType) {
    return selector.ui_moreFoldersCheckBox->isChecked() ? ConfigManager::FileSharing_DefaultFolder
                                                         : standardType;
}

// An empty list is the one failure sign: both branches only set a prefix, and the shared ending
// shows the box.
bool CollectFolders(QWidget* form, const SelectFoldersWidget& selector, StandardFolderGetter getter,
                    const QString& missingDefault, std::vector<VekFilePath>& folders) {
    folders.clear();
    QString prefix;
    if (selector.ui_moreFoldersCheckBox->isChecked()) {
        // With nothing listed getFolders is not asked, so the box appears without the "not found"
        // prefix.
        if (selector.ui_folderList->count() > 0 && !selector.getFolders(folders)) {
            // Whatever getFolders filled in before failing is dropped; a partial list would
            // otherwise pass the test below and be shared without a word.
            folders.clear();
            prefix = Tr("Selected folder(s) not found\n");
        }
    } else {
        QString folder;
        if (getter(folder))
            folders.push_back(VekFilePath(folder.toUtf8().toStdString()));
        else
            prefix = missingDefault;
    }
    if (!folders.empty())
        return true;
    DesktopMessageBox::Warning(form, prefix + Tr("Please choose at least one folder to share"));
    return false;
}

// With V as the standard type, V to DefaultFolder and back gives false, None to V gives true, and
// V to V gives false through the last line.
bool RestartRequired(int storedType, int newType, int standardFolderType) {
    const int folders = ConfigManager::FileSharing_DefaultFolder;
    if ((newType == standardFolderType && storedType == folders) ||
        (newType == folders && storedType == standardFolderType))
        return false;
    return storedType != newType;
}

void Note(QWidget* form, const QString& text) { DesktopMessageBox::Warning(form, text); }

bool IgnoreOrCancel(QWidget* form, const QString& text) {
    MessageBoxRequest request;
    request.kind = MessageKind::Warning;
    request.title = DesktopMessageBox::DefaultTitle();
    request.text = text;
    request.buttons = QMessageBox::Ignore | QMessageBox::Cancel;
    // Any answer but Ignore, closing the box included, counts as Cancel.
    return DesktopMessageBox::Show(form, request) == QMessageBox::Ignore;
}

bool ShowCountNote(QWidget* form, int count, bool sharesNothing, const CountNotes& notes) {
    // Counts 1 to 9 are few and 10 is not; 0 never is, and -1 is only when failedCountIsFew is
    // set.
    const bool few = count > 0 ? count <= 9 : count < 0 && notes.failedCountIsFew;
    if (few)
        Note(form, notes.found.isEmpty() || count < 0 ? notes.few
                                                      : notes.few + QLatin1String("\n\n") + notes.found);
    else if (count > 1000)
        Note(form, notes.large);
    else if (count == 0 && sharesNothing)
        Note(form, notes.nothingShared);
    else if (count == 0 && !notes.noneFoundAsks)
        Note(form, notes.noneFound);
    else if (count == 0)
        return IgnoreOrCancel(form, notes.noneFound);
    // Counts from 10 to 1000 get here without a box, and so does a negative count whose
    // failedCountIsFew is off.
    return true;
}

void RescanNote(QWidget* form, bool restartRequired, int type, int standardFolderType) {
    if (!restartRequired && TheConfig->GetServerRescanInterval() != kAutomaticRescan &&
        (type == standardFolderType || type == ConfigManager::FileSharing_DefaultFolder))
        Note(form, Tr("Note: Automatic rescan disabled. Folder changes will not be immediate."));
}

QString ShownFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    const QString home = QDir::cleanPath(QDir::homePath());
    if (clean == home)
        return QStringLiteral("~");
    // The added slash keeps /home/annex from passing as inside /home/ann, while /home/ann/Music
    // becomes ~/Music. A home of "/" is left out, as cutting its one character would also take the
    // separator after "~".
    if (home != QLatin1String("/") && clean.startsWith(home + QLatin1Char('/')))
        return QDir::toNativeSeparators(QStringLiteral("~") + clean.mid(home.size()));
    return QDir::toNativeSeparators(clean);
}

QString FolderChoiceText(const QString& choice, StandardFolderGetter getter) {
    QString folder;
    if (!getter(folder) || folder.isEmpty())
        return choice;
    // Both values go in with one call, so a "%1" or "%2" inside the choice or the folder name is
    // not replaced again.
    return QStringLiteral("%1 (%2)").arg(choice, ShownFolder(folder));
}

QString FoundNote(const QString& counted, int count, const std::vector<VekFilePath>& folders) {
    // The count goes in before the folders, whose names may hold "%1".
    return WithFolders(counted.arg(count), folders);
}

QString WithFolders(const QString& text, const std::vector<VekFilePath>& folders) {
    QString listed = text;
    for (const VekFilePath& folder : folders)
        listed += QLatin1Char('\n') + ShownFolder(NameOf(folder));
    return listed;
}

bool FolderChoiceDone(const SelectFoldersWidget& selector) {
    return !selector.ui_moreFoldersCheckBox->isChecked() || selector.ui_folderList->count() > 0;
}

}  // namespace SharingForm

void initCheckBoxListWidget(CheckBoxListWidget* list, const std::vector<VekFilePath>& all,
                            const std::vector<VekFilePath>& selected) {
    QMap<QString, bool> values;
    for (const VekFilePath& name : all) {
        bool ticked = false;
        for (const VekFilePath& chosen : selected)
            ticked = ticked || chosen == name;
        // The map sorts by name and holds each name once, so of two equal names the later one
        // decides the tick.
        values.insert(NameOf(name), ticked);
    }
    list->init(values);
}

void getCheckBoxListWidget(const CheckBoxListWidget* list, std::vector<VekFilePath>& checked) {
    QMap<QString, bool> values;
    list->getValues(values);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        if (it.value())
            checked.push_back(VekFilePath(it.key().toUtf8().toStdString()));
}
