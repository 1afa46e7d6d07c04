#pragma once
#include "configurator/engine/mainwindow/TRVSection.h"

#include <QAbstractItemModel>

// The sidebar's outline: four group rows (not selectable) with their rows.
// A row marked with `error` shows red text and the "tarvoerror2" image.
class SidebarModel : public QAbstractItemModel {
    Q_OBJECT
public:
    static constexpr int kImageNameRole = Qt::UserRole + 1;

    explicit SidebarModel(QObject *parent = nullptr);

    // Replaces every item (buildSidebar).
    void setSections(const QList<TRVSection::Ptr> &sections);
    const QList<TRVSection::Ptr> &sections() const { return m_sections; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    TRVSection *sectionAt(const QModelIndex &index) const;
    // The index of the sidebar path [group, row]; invalid when there is none.
    QModelIndex indexForPath(int group, int row) const;
    // The row of the given type in the group of that name.
    QModelIndex indexFor(const QString &groupName, SectionType type) const;

    // Sets `error` on every row of the type; clears every row's mark.
    void markSections(SectionType type);
    void clearErrors();
    // Redraws every row (the tree controller's rearrange).
    void rearrangeObjects();

private:
    QList<TRVSection::Ptr> m_sections;
};
