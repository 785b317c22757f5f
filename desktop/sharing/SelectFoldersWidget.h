#pragma once
// The folder selector of the sharing forms: either the one standard folder
// (check box unticked) or a list of folders the user adds with a chooser or
// by dropping them on the list. The list never holds a folder twice, nor a
// folder inside another listed one; folders are compared without regard to
// letter case. The embedding form reads the controls directly, writes the
// folders itself and shows or hides the whole selector.

#include "ui_SelectFoldersWidget.h"

#include "VekFilePath.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class SelectFoldersWidget : public QWidget, public Ui::SelectFoldersWidget {
    Q_OBJECT
public:
    explicit SelectFoldersWidget(QWidget* parent = nullptr);

    // Called once by the form: the stored folders (the default folder alone
    // when there are none), the check box state (emits changed() once) and
    // which folder chooser to open. Always true.
    bool init(const std::vector<VekFilePath>& folders, const QString& defaultFolder,
              bool selectIndividualFolders, bool useNativeDialog);
    // The listed folders in the list's (sorted) order; false at the first
    // one that no longer exists, with those before it already appended.
    bool getFolders(std::vector<VekFilePath>& result) const;

signals:
    void changed();

public slots:
    void setFolderListVisible();
    void addFolder();
    void removeFolder();
    void processPathAndAddToList(const QString& newDir);

private:
    void showFolders();

    QString defaultFolder;
    QStringList folders;  // in the order they were added
    bool useNativeDialog = false;
};
