#pragma once
// A scrollable column of check boxes, one per name, for ticking what is
// shared (playlists, events, albums, faces). Names are kept in QString's own
// order (UTF-16 code units, case-sensitive), so "B" stands before "a".

#include <QMap>
#include <QScrollArea>
#include <QString>

class QCheckBox;

class CheckBoxListWidget : public QScrollArea {
    Q_OBJECT
public:
    explicit CheckBoxListWidget(QWidget* parent = nullptr);

    // Replaces the whole content by one box per name, ticked as given;
    // emits nothing.
    void init(const QMap<QString, bool>& values);
    // Exactly the names of the last init, with their current state.
    void getValues(QMap<QString, bool>& values) const;

signals:
    void changed();

public slots:
    void itemChanged();

private:
    bool modified = false;
    // Owned by the current content widget.
    QMap<QString, QCheckBox*> checkBoxes;
};
