#pragma once
// What the music, photo and video sharing forms have in common: the folder
// list a standard-folder choice stands for, the restart rule, the count
// notes' boxes and the item lists of a library.

#include "ConfigManager.h"
#include "VekFilePath.h"

#include <QString>

#include <vector>

class CheckBoxListWidget;
class QWidget;
class SelectFoldersWidget;

namespace SharingForm {

using StandardFolderGetter = bool (*)(QString& path);

// The folder the selector falls back to: the standard folder, else the home
// folder with native separators.
QString DefaultFolder(StandardFolderGetter getter);

// The type a folder choice gets: `individualType` with "Select individual
// folders" ticked, else `standardType`.
ConfigManager::FileSharingType FolderType(const SelectFoldersWidget& selector,
                                          ConfigManager::FileSharingType standardType);

// The folders a folder choice shares. False after the warning box (the
// missing folder's prefix, then "Please choose at least one folder to
// share") when there is none; `missingDefault` is the prefix used when the
// standard folder cannot be resolved.
bool CollectFolders(QWidget* form, const SelectFoldersWidget& selector, StandardFolderGetter getter,
                    const QString& missingDefault, std::vector<VekFilePath>& folders);

// Switching between a standard folder and individual folders keeps the
// engine's connections; any other change of type restarts them.
bool RestartRequired(int storedType, int newType, int standardFolderType);

// The forms' boxes: an OK warning, and an Ignore-or-Cancel warning that
// answers whether the user chose to go on.
void Note(QWidget* form, const QString& text);
bool IgnoreOrCancel(QWidget* form, const QString& text);

// The texts of the count notes, in the form's own translation context.
struct CountNotes {
    QString few;            // 1 to 9 files
    QString found;          // what `few` counted and where (FoundNote), its reason
    QString large;          // more than 1000
    QString nothingShared;  // the "share nothing" choice
    QString noneFound;      // nothing found in the chosen library or folders
    bool failedCountIsFew = false;  // a count that could not be made (negative) gets `few`
    bool noneFoundAsks = true;      // `noneFound` asks Ignore or Cancel, else only tells
};

// The note a count gets; false when the user cancelled at `noneFound`.
bool ShowCountNote(QWidget* form, int count, bool sharesNothing, const CountNotes& notes);

// The rescan note after folder types when the engine does not rescan by itself.
void RescanNote(QWidget* form, bool restartRequired, int type, int standardFolderType);

// A folder as the user reads it: native separators, the home folder as "~".
QString ShownFolder(const QString& folder);
// A standard-folder choice's text naming the folder it stands for:
// "`choice` (~/Music)"; `choice` alone when the folder cannot be resolved.
QString FolderChoiceText(const QString& choice, StandardFolderGetter getter);
// The reason of a few-files note: `counted` ("Music files found: %1")
// with the count, followed by the folders it counted in, one a line.
QString FoundNote(const QString& counted, int count, const std::vector<VekFilePath>& folders);
// `text` followed by the folders where nothing was found, one a line.
QString WithFolders(const QString& text, const std::vector<VekFilePath>& folders);

// The form's check: true for any choice but a folder choice with an empty
// individual list; false with no choice.
bool FolderChoiceDone(const SelectFoldersWidget& selector);

}  // namespace SharingForm

// Fills `list` with every name of `all`, ticked when its bytes occur in `selected`.
void initCheckBoxListWidget(CheckBoxListWidget* list, const std::vector<VekFilePath>& all,
                            const std::vector<VekFilePath>& selected);
// Appends the ticked names in the list's order, as paths from their UTF-8 bytes.
void getCheckBoxListWidget(const CheckBoxListWidget* list, std::vector<VekFilePath>& checked);
