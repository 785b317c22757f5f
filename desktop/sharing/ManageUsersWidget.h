#pragma once
// A scrolling list of persons, one row each, with which the user decides
// about friends and invitations. The list decides nothing itself: a row's
// buttons become signals carrying the person's name and the ticked media,
// and the row goes away.

#include "ui_ManageUserItemWidget.h"

#include <QScrollArea>
#include <QString>
#include <QWidget>

class QVBoxLayout;

class ManageUserItemWidget : public QWidget, public Ui::ManageUserItemWidget {
    Q_OBJECT
public:
    // `video` is accepted for symmetry with the list's signals; video sharing
    // is not offered.
    ManageUserItemWidget(QWidget* parent, const QString& name, bool showAccept, bool music,
                         bool photo, bool video);

    const QString& Name() const { return _name; }
    QSize sizeHint() const override;

signals:
    void itemAccepted(QWidget* item, bool music, bool photo, bool video);
    void itemRejected(QWidget* item);
    void itemUpdated(QString name, bool music, bool photo, bool video);

public slots:
    void addButtonClicked();
    void deleteButtonClicked();
    void checkboxClicked();

private:
    QString _name;
};

class ManageUsersWidget : public QScrollArea {
    Q_OBJECT
public:
    explicit ManageUsersWidget(QWidget* parent = nullptr);

    // Creates the rows' layout; later calls do nothing.
    void Init();
    void AddItem(const QString& name, bool showAccept, bool music, bool photo, bool video);
    void ClearList();
    // The rows, top to bottom.
    QList<ManageUserItemWidget*> Rows() const;
    // The rows' layout (rows, then the trailing stretch); null before Init.
    QVBoxLayout* Layout() const { return _layout; }

signals:
    void itemListChanged();
    void itemAccepted(QString name, bool music, bool photo, bool video);
    void itemRejected(QString name);
    void itemUpdated(QString name, bool music, bool photo, bool video);

public slots:
    void acceptWidgetFromList(QWidget* w, bool music, bool photo, bool video);
    void rejectWidgetFromList(QWidget* w);

private:
    // Takes the row out of the layout and disposes of it once its own click
    // handling has returned; the row's name.
    QString RemoveRow(QWidget* w);

    QVBoxLayout* _layout = nullptr;
};
