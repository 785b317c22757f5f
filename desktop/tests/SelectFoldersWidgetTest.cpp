// The folder selector: its form, init, the duplicate and nesting rules of
// added folders, the chooser (the toolkit's own dialog), drops of URLs,
// removal and the folders handed to the form. Folders for drops and the
// chooser are made in a temporary folder.

#include "DropFileWidget.h"
#include "SelectFoldersWidget.h"
#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Converts through UTF-8 bytes and keeps the order given, so a test can hand init() an unsorted or
// nested set on purpose.
std::vector<VekFilePath> Paths(const QStringList& folders) {
    std::vector<VekFilePath> paths;
    for (const QString& folder : folders)
        paths.push_back(VekFilePath(folder.toUtf8().toStdString()));
    return paths;
}

// Reads the rows from top to bottom as the list holds them, so a comparison with Rows() checks the
// sort order as well as the contents.
QStringList Rows(const SelectFoldersWidget& widget) {
    QStringList rows;
    for (int row = 0; row < widget.ui_folderList->count(); ++row)
        rows.append(widget.ui_folderList->item(row)->text());
    return rows;
}

// The way back from Paths(): decodes the UTF-8 bytes and keeps the order in which getFolders()
// delivered the folders.
QStringList Texts(const std::vector<VekFilePath>& paths) {
    QStringList texts;
    for (const VekFilePath& path : paths)
        texts.append(QString::fromUtf8(path.c_str()));
    return texts;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Drags the data onto the list and drops it there, as the desktop would
// (the application hands a drop to the widget that took the drag's entry);
// whether both were accepted.
bool Drop(SelectFoldersWidget& widget, const QMimeData& data) {
    // An item view takes its drag and drop events through its viewport, so both events are sent
    // there and not to the list itself.
    QWidget* target = widget.ui_folderList->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Cleared before sending, here and for the drop, so that an accepted state afterwards can come
    // only from the code that handled the event.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

// The event holds a pointer to the data, not a copy. That is enough here because sendEvent()
// returns after the event was handled, while the data is still in scope.
bool Drop(SelectFoldersWidget& widget, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    return Drop(widget, data);
}

// The next control the Tab key moves to.
QWidget* NextTabStop(QWidget* widget) {
    // Moves on before testing, so the starting widget is not its own answer. The focus chain is a
    // ring that also holds widgets without Tab focus, which are passed over. Hidden widgets are
    // not skipped, which is why the form test can follow the order while the list and buttons are
    // hidden.
    do
        widget = widget->nextInFocusChain();
    while (!(widget->focusPolicy() & Qt::TabFocus));
    return widget;
}

// mkpath() makes missing parents too and succeeds for a folder that exists already, so
// "real/inner" needs a single call.
bool MakeFolder(const std::string& path) { return QDir().mkpath(Q(path)); }

}  // namespace

// Checks the form before init(): nothing has been listed and the widget has not been shown.
TEST(SelectFoldersForm, ControlsTextsAndStartState) {
    SelectFoldersWidget widget;
    EXPECT_TRUE(widget.isHidden());
    EXPECT_EQ(widget.ui_moreFoldersCheckBox->text(), "Select individual folders");
    EXPECT_EQ(widget.ui_addFolderButton->text(), "Add folder");
    EXPECT_EQ(widget.ui_removeFolderButton->text(), "Remove folders");
    EXPECT_EQ(widget.ui_folderList->toolTip(), "Drag folders or browse with \"Add folder\" button");
    EXPECT_EQ(widget.ui_folderList->dragDropMode(), QAbstractItemView::DropOnly);
    EXPECT_EQ(widget.ui_folderList->selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_TRUE(widget.ui_folderList->isSortingEnabled());
    // isHidden() tells a child's own state. isVisible() would be false for all children here,
    // since the window is not shown, and would prove nothing.
    EXPECT_TRUE(widget.ui_folderList->isHidden());
    EXPECT_TRUE(widget.ui_addFolderButton->isHidden());
    EXPECT_TRUE(widget.ui_removeFolderButton->isHidden());
    EXPECT_TRUE(widget.ui_individualFoldersNote->isHidden());
    // A default QMargins is zero on all four sides: the selector adds no border of its own to the
    // form that holds it.
    EXPECT_EQ(widget.layout()->contentsMargins(), QMargins());
    // Tab order: check box, list, add, remove.
    EXPECT_EQ(NextTabStop(widget.ui_moreFoldersCheckBox), widget.ui_folderList);
    EXPECT_EQ(NextTabStop(widget.ui_folderList), widget.ui_addFolderButton);
    EXPECT_EQ(NextTabStop(widget.ui_addFolderButton), widget.ui_removeFolderButton);
}

// With nothing stored, the default folder becomes the one row for both states of the check box.
// The box decides whether the list, buttons and note show, not what is listed, so the row is there
// even while hidden.
TEST(SelectFoldersInit, WithoutStoredFoldersListsTheDefaultAloneWhateverTheCheckBox) {
    for (bool individual : {false, true}) {
        SCOPED_TRACE(individual);
        SelectFoldersWidget widget;
        // Connected before init(), so the signal that init() itself emits is counted below.
        QSignalSpy changed(&widget, &SelectFoldersWidget::changed);
        EXPECT_TRUE(widget.init({}, "/home/ann/Music", individual, false));
        EXPECT_EQ(Rows(widget), QStringList{"/home/ann/Music"});
        EXPECT_EQ(widget.ui_moreFoldersCheckBox->isChecked(), individual);
        EXPECT_EQ(widget.ui_folderList->isHidden(), !individual);
        EXPECT_EQ(widget.ui_addFolderButton->isHidden(), !individual);
        EXPECT_EQ(widget.ui_removeFolderButton->isHidden(), !individual);
        // The list says where the choice goes.
        EXPECT_EQ(widget.ui_individualFoldersNote->isHidden(), !individual);
        // The text is checked in both passes, so it has to name the default folder even while the
        // note is hidden.
        EXPECT_EQ(widget.ui_individualFoldersNote->text(),
                  "Only the folders listed here are shared, wherever they are, in place of "
                  "/home/ann/Music.");
        EXPECT_EQ(changed.count(), 1);
        // Clicking the box later shows or hides the list again, with changed().
        widget.ui_moreFoldersCheckBox->click();
        // The click turned the box to the opposite of individual: started with false, it is now on
        // and the list shows, so isHidden() equals individual.
        EXPECT_EQ(widget.ui_folderList->isHidden(), individual);
        EXPECT_EQ(changed.count(), 2);
    }
}

TEST(SelectFoldersInit, StoredFoldersAreListedSortedWithoutNestingRules) {
    SelectFoldersWidget widget;
    // "/m/Alpha/Inner" stays although "/m/Alpha" encloses it; processPathAndAddToList() would have
    // refused it. The default folder does not appear, because stored folders take its place.
    widget.init(Paths({"/m/Zed", "/m/Alpha", "/m/Alpha/Inner"}), "/home/ann/Music", true, false);
    EXPECT_EQ(Rows(widget), (QStringList{"/m/Alpha", "/m/Alpha/Inner", "/m/Zed"}));
}

// Adding one folder to a listed set: the rows that follow and how many
// changed() signals were emitted.
TEST(SelectFoldersAdd, DuplicateAndNestingTable) {
    // The rows are given in sorted order, not in the order of adding, and changes counts the
    // signals after init().
    struct Case {
        const char* name;
        QStringList listed;
        QString added;
        QStringList rows;
        int changes;
    };
    // Adding "/m/a" to "/m/a/x", "/m/b", "/m/a/y" drops the two rows inside it, keeps "/m/b" and
    // emits one signal for the whole exchange. "/m/Music2" starts with the text "/m/Music" but is
    // no subfolder, so a plain prefix comparison would fail the sibling rows. Letter case is
    // ignored in comparing, and a refused duplicate leaves the listed spelling as it was.
    const Case cases[] = {
        {"same folder", {"/m/Music"}, "/m/Music", {"/m/Music"}, 0},
        {"same folder in other letter case", {"/m/Music"}, "/M/MUSIC", {"/m/Music"}, 0},
        {"same folder with a trailing slash", {"/m/Music"}, "/m/Music/", {"/m/Music"}, 0},
        {"subfolder", {"/m/Music"}, "/m/Music/Rock", {"/m/Music"}, 0},
        {"subfolder in other letter case", {"/m/Music"}, "/m/music/Rock", {"/m/Music"}, 0},
        {"encloses two", {"/m/a/x", "/m/b", "/m/a/y"}, "/m/a", {"/m/a", "/m/b"}, 1},
        {"encloses one in other letter case", {"/m/A/x"}, "/m/a", {"/m/a"}, 1},
        {"sibling with a longer name", {"/m/Music"}, "/m/Music2", {"/m/Music", "/m/Music2"}, 1},
        {"sibling with a shorter name", {"/m/Music2"}, "/m/Music", {"/m/Music", "/m/Music2"}, 1},
        {"empty text", {"/m/Music"}, "", {"/m/Music"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectFoldersWidget widget;
        widget.init(Paths(c.listed), "/m", true, false);
        // Created after init(), whose own changed() would otherwise add one to each expected
        // count.
        QSignalSpy changed(&widget, &SelectFoldersWidget::changed);
        widget.processPathAndAddToList(c.added);
        EXPECT_EQ(Rows(widget), c.rows);
        EXPECT_EQ(changed.count(), c.changes);
    }
}

// A refused folder changes nothing, not even listed folders inside it that
// a listed folder further on encloses too.
TEST(SelectFoldersAdd, RefusedFolderKeepsEveryListedOne) {
    SelectFoldersWidget widget;
    // init() applies no nesting rules, so it can set up a folder listed together with its own
    // subfolder.
    widget.init(Paths({"/m/a/inner", "/m/a"}), "/m", true, false);
    // "/m/a" is a duplicate and also encloses "/m/a/inner". Removing enclosed rows before the
    // search for a duplicate is complete would lose the inner row.
    widget.processPathAndAddToList("/m/a");
    EXPECT_EQ(Rows(widget), (QStringList{"/m/a", "/m/a/inner"}));
    // An accepted folder leaves the nested pair alone too, since it encloses neither of them.
    widget.processPathAndAddToList("/m/b");
    EXPECT_EQ(Rows(widget), (QStringList{"/m/a", "/m/a/inner", "/m/b"}));
}

// The toolkit's own chooser: its title, options and start folder, a choice
// and a cancellation.
TEST(SelectFoldersAdd, ChooserAddsTheChosenFolder) {
    TempFolder root("halvane-folders");
    ASSERT_TRUE(MakeFolder(root.File("listed")));
    ASSERT_TRUE(MakeFolder(root.File("chosen")));
    SelectFoldersWidget widget;
    widget.init(Paths({Q(root.File("listed"))}), Q(root.Path()), true, false);
    QSignalSpy changed(&widget, &SelectFoldersWidget::changed);

    // Filled while the dialog is open and checked after it has closed. The second answer
    // overwrites the first, so the checks below see the second opening.
    struct Seen {
        QString title, directory;
        bool ownDialog = false, dirsOnly = false, directoryMode = false;
    } seen;
    // Has to be called before the chooser opens: opening it blocks, and the timer fires in the
    // dialog's own event loop, where the dialog is the active modal widget. choose is copied
    // because the timer runs after this call has returned; the rest refers to locals of the test,
    // which are still alive then.
    auto answer = [&](bool choose) {
        QTimer::singleShot(0, [&, choose] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = {dialog->windowTitle(), dialog->directory().absolutePath(),
                    dialog->testOption(QFileDialog::DontUseNativeDialog),
                    dialog->testOption(QFileDialog::ShowDirsOnly), dialog->fileMode() == QFileDialog::Directory};
            if (!choose) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(Q(root.File("chosen")));
            // accept() is protected in QFileDialog, so it is invoked by name. With nothing
            // selected, the folder being shown is the choice.
            QMetaObject::invokeMethod(dialog, "accept");
        });
    };
    // The cancelled opening comes first and goes through the button; the accepted one calls
    // addFolder() directly.
    answer(false);
    widget.ui_addFolderButton->click();
    EXPECT_EQ(Rows(widget), QStringList{Q(root.File("listed"))});
    EXPECT_EQ(changed.count(), 0);

    answer(true);
    widget.addFolder();
    EXPECT_EQ(seen.title, "Select a folder to add");
    EXPECT_EQ(seen.directory, Q(root.File("listed")));  // the last row
    EXPECT_TRUE(seen.ownDialog);
    EXPECT_TRUE(seen.dirsOnly);
    EXPECT_TRUE(seen.directoryMode);
    EXPECT_EQ(Rows(widget), (QStringList{Q(root.File("chosen")), Q(root.File("listed"))}));
    EXPECT_EQ(changed.count(), 1);
}

TEST(SelectFoldersDrop, AtMost32FoldersOfADrop) {
    TempFolder root("halvane-drop");
    QList<QUrl> urls;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        // Counting from 100 gives all names three digits, so the sorted rows follow the drop
        // order. With 0 to 39, "folder10" would sort before "folder2".
        const std::string folder = root.File("folder" + std::to_string(100 + i));
        ASSERT_TRUE(MakeFolder(folder));
        urls.append(QUrl::fromLocalFile(Q(folder)));
        if (i < DropFileWidget::kMaxDroppedUrls)
            expected.append(Q(folder));
    }
    SelectFoldersWidget widget;
    widget.init(Paths({Q(root.File("other"))}), Q(root.Path()), true, false);
    QSignalSpy changed(&widget, &SelectFoldersWidget::changed);
    EXPECT_TRUE(Drop(widget, urls));
    // "other" sorts after "folder131", the last folder within the limit, so it closes the expected
    // list.
    expected.append(Q(root.File("other")));
    EXPECT_EQ(Rows(widget), expected);
    // One signal for each folder added, not one for the drop: 32 of the 40 URLs.
    EXPECT_EQ(changed.count(), 32);
}

TEST(SelectFoldersDrop, FilesMissingPathsAndOtherUrlsAddNothingLinksAddTheirTarget) {
    TempFolder root("halvane-drop");
    ASSERT_TRUE(MakeFolder(root.File("real/inner")));
    ASSERT_TRUE(WriteTextFile(root.File("song.mp3"), "x"));
    ASSERT_EQ(symlink(root.File("real").c_str(), root.File("link").c_str()), 0);
    SelectFoldersWidget widget;
    // "listed" is never made on disk: init() lists it all the same, while a dropped path has to
    // exist.
    widget.init(Paths({Q(root.File("listed"))}), Q(root.Path()), true, false);
    QSignalSpy changed(&widget, &SelectFoldersWidget::changed);

    // The drop as a whole is accepted though none of its URLs adds a row. The last one carries an
    // existing folder's path but is no local file URL.
    EXPECT_TRUE(Drop(widget, {QUrl::fromLocalFile(Q(root.File("song.mp3"))),
                              QUrl::fromLocalFile(Q(root.File("missing"))), QUrl("http://127.0.0.1/" + Q(root.Path()))}));
    EXPECT_EQ(Rows(widget), QStringList{Q(root.File("listed"))});
    EXPECT_EQ(changed.count(), 0);

    // A link and a path with ".." both name their canonical folder.
    EXPECT_TRUE(Drop(widget, {QUrl::fromLocalFile(Q(root.File("link"))),
                              QUrl::fromLocalFile(Q(root.File("real/inner/../inner")))}));
    EXPECT_EQ(Rows(widget), (QStringList{Q(root.File("listed")), Q(root.File("real"))}));
    // One signal for two URLs: the link adds "real", and the second path resolves to "real/inner",
    // which the new row already encloses.
    EXPECT_EQ(changed.count(), 1);

    // A drop without URLs is accepted and adds nothing.
    QMimeData text;
    text.setText(Q(root.File("real")));
    EXPECT_TRUE(Drop(widget, text));
    EXPECT_EQ(changed.count(), 1);
}

// The signal is emitted once for each click on the button, whether no row goes or two.
TEST(SelectFoldersRemove, SelectedRowsGoAndChangedIsEmittedEvenWithoutSelection) {
    SelectFoldersWidget widget;
    widget.init(Paths({"/m/c", "/m/a", "/m/b"}), "/m", true, false);
    QSignalSpy changed(&widget, &SelectFoldersWidget::changed);
    widget.ui_removeFolderButton->click();
    EXPECT_EQ(Rows(widget), (QStringList{"/m/a", "/m/b", "/m/c"}));
    EXPECT_EQ(changed.count(), 1);

    // The rows are sorted, so 0 and 2 are "/m/a" and "/m/c", not the first and last folder handed
    // to init().
    widget.ui_folderList->item(0)->setSelected(true);
    widget.ui_folderList->item(2)->setSelected(true);
    widget.ui_removeFolderButton->click();
    EXPECT_EQ(Rows(widget), QStringList{"/m/b"});
    EXPECT_EQ(changed.count(), 2);
    // The removed folders may be added again.
    widget.processPathAndAddToList("/m/a");
    EXPECT_EQ(Rows(widget), (QStringList{"/m/a", "/m/b"}));
}

TEST(SelectFoldersGet, SortedOrderAndFalseForAFolderGoneSinceListed) {
    TempFolder root("halvane-get");
    for (const char* name : {"b", "c", "a"})
        ASSERT_TRUE(MakeFolder(root.File(name)));
    SelectFoldersWidget widget;
    // "c" enters as the default folder and the others by adding, so the sorted result differs from
    // the order of entry.
    widget.init({}, Q(root.File("c")), true, false);
    widget.processPathAndAddToList(Q(root.File("b")));
    widget.processPathAndAddToList(Q(root.File("a")));
    std::vector<VekFilePath> folders;
    EXPECT_TRUE(widget.getFolders(folders));
    EXPECT_EQ(Texts(folders), (QStringList{Q(root.File("a")), Q(root.File("b")), Q(root.File("c"))}));

    ASSERT_EQ(rmdir(root.File("b").c_str()), 0);
    // Emptied so that what is in the vector afterwards comes from the second call alone.
    folders.clear();
    EXPECT_FALSE(widget.getFolders(folders));
    // "a" stands before the missing "b" and is delivered; "c" still exists but is not. After false
    // the vector holds a partial list, not the whole choice.
    EXPECT_EQ(Texts(folders), QStringList{Q(root.File("a"))});
}
