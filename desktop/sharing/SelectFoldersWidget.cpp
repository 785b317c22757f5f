#include "SelectFoldersWidget.h"

#include "SharingFormSupport.h"
#include "VekTrace.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidgetItem>

namespace {

// A folder followed by one "/": the separator keeps "Music2" from counting
// as nested in "Music".
QString folderKey(const QString& folder) {
    QString key = QDir::toNativeSeparators(folder);
    if (!key.endsWith(QLatin1Char('/')))
        key += QLatin1Char('/');
    return key;
}

}  // namespace

SelectFoldersWidget::SelectFoldersWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    ui_folderList->hide();
    ui_addFolderButton->hide();
    ui_removeFolderButton->hide();
    ui_individualFoldersNote->hide();
    setMinimumSize(sizeHint());
    hide();
}

bool SelectFoldersWidget::init(const std::vector<VekFilePath>& paths, const QString& defaultPath,
                               bool selectIndividualFolders, bool nativeDialog) {
    defaultFolder = QDir::toNativeSeparators(defaultPath);
    useNativeDialog = nativeDialog;
    // Listed folders may lie anywhere: say that they replace the standard
    // folder rather than pick parts of it.
    ui_individualFoldersNote->setText(
        tr("Only the folders listed here are shared, wherever they are, in place of %1.")
            .arg(SharingForm::ShownFolder(defaultFolder)));
    connect(ui_moreFoldersCheckBox, &QCheckBox::clicked, this, &SelectFoldersWidget::setFolderListVisible,
            Qt::UniqueConnection);
    // The click lands on the wanted state and shows or hides the list.
    ui_moreFoldersCheckBox->setChecked(!selectIndividualFolders);
    ui_moreFoldersCheckBox->click();

    folders.clear();
    if (paths.empty())
        folders.append(defaultFolder);
    for (const VekFilePath& path : paths)
        folders.append(QString::fromUtf8(path.GetText(), path.GetLength()));
    ui_folderList->addItems(folders);

    connect(ui_folderList, &DropFileWidget::itemDropped, this,
            &SelectFoldersWidget::processPathAndAddToList, Qt::UniqueConnection);
    connect(ui_addFolderButton, &QPushButton::clicked, this, &SelectFoldersWidget::addFolder,
            Qt::UniqueConnection);
    connect(ui_removeFolderButton, &QPushButton::clicked, this, &SelectFoldersWidget::removeFolder,
            Qt::UniqueConnection);
    return true;
}

void SelectFoldersWidget::setFolderListVisible() {
    const bool visible = ui_moreFoldersCheckBox->isChecked();
    ui_folderList->setVisible(visible);
    ui_addFolderButton->setVisible(visible);
    ui_removeFolderButton->setVisible(visible);
    ui_individualFoldersNote->setVisible(visible);
    // The check box alone takes no more height than it needs, so that the
    // form does not spread its choices around it.
    setSizePolicy(QSizePolicy::Preferred, visible ? QSizePolicy::Preferred : QSizePolicy::Maximum);
    emit changed();
}

void SelectFoldersWidget::addFolder() {
    QString start = defaultFolder;
    if (ui_folderList->count() > 0) {
        const QListWidgetItem* last = ui_folderList->item(ui_folderList->count() - 1);
        if (last != nullptr) {
            start = last->text();
        } else {
            VEK_ASSERT(false);
            start.clear();
        }
    }
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    options |= useNativeDialog ? QFileDialog::DontResolveSymlinks : QFileDialog::DontUseNativeDialog;
    // A cancelled chooser answers an empty text, which adds nothing.
    processPathAndAddToList(QFileDialog::getExistingDirectory(this, tr("Select a folder to add"), start, options));
}

void SelectFoldersWidget::removeFolder() {
    const QList<QListWidgetItem*> selected = ui_folderList->selectedItems();
    for (const QListWidgetItem* item : selected) {
        const qsizetype res = folders.removeAll(item->text());
        VEK_ASSERT(res > 0);
    }
    if (!selected.isEmpty())
        showFolders();
    emit changed();
}

bool SelectFoldersWidget::getFolders(std::vector<VekFilePath>& result) const {
    for (int row = 0; row < ui_folderList->count(); ++row) {
        const QString text = ui_folderList->item(row)->text();
        if (!QFileInfo::exists(text))
            return false;
        result.push_back(VekFilePath(text.toUtf8().toStdString()));
    }
    return true;
}

void SelectFoldersWidget::processPathAndAddToList(const QString& newDir) {
    if (newDir.isEmpty())
        return;
    const QString candidate = QDir::toNativeSeparators(newDir);
    const QString key = folderKey(candidate);
    // Folders inside the new one leave the list only when it is added: a
    // refused folder changes nothing, so the list and `folders` stay alike.
    QStringList kept;
    for (const QString& folder : folders) {
        const QString folderAsKey = folderKey(folder);
        // Equal keys start with each other too: the folder is already listed.
        if (key.startsWith(folderAsKey, Qt::CaseInsensitive))
            return;  // already listed, or inside a listed folder
        if (!folderAsKey.startsWith(key, Qt::CaseInsensitive))
            kept.append(folder);
    }
    kept.append(candidate);
    folders = kept;
    showFolders();
    ui_folderList->scrollToItem(ui_folderList->item(ui_folderList->count() - 1));
    emit changed();
}

void SelectFoldersWidget::showFolders() {
    ui_folderList->clear();
    ui_folderList->addItems(folders);
}
