/*
 * Presents a two-level list of sections, groups with their rows, as a Qt tree model. The internal
 * id of an index carries the whole parent link: 0 marks a group, another value is the parent
 * group's position plus one. Data and flags resolve an index through sectionAt(), which checks it
 * against the current list. Error marks live in the section objects themselves and are changed
 * there first, then announced to the views.
 */
#include "SidebarModel.h"

#include "ui/common/ImageCatalog.h"

#include <QColor>
#include <QFont>
#include <QPalette>

SidebarModel::SidebarModel(QObject *parent) : QAbstractItemModel(parent) {}

void SidebarModel::setSections(const QList<TRVSection::Ptr> &sections)
{
    // A reset makes the views drop their selection and expanded state, so a caller has to expand
    // the tree again afterwards.
    beginResetModel();
    m_sections = sections;
    endResetModel();
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < m_sections.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // A parent with a nonzero id is itself a row, and rows have no children.
    if (parent.internalId() != 0)
        return {};
    const int group = parent.row();
    if (group < 0 || group >= m_sections.size() || row >= m_sections[group]->sections.size())
        return {};
    // Children carry their group's position plus one, so 0 means a group row.
    return createIndex(row, 0, quintptr(group + 1));
}

QModelIndex SidebarModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // An id of 3 leads to the group at position 2, whose own index carries id 0.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sections.size());
    if (parent.internalId() != 0)
        return 0;
    return parent.row() < m_sections.size() ? int(m_sections[parent.row()]->sections.size()) : 0;
}

int SidebarModel::columnCount(const QModelIndex &) const
{
    return 1;
}

TRVSection *SidebarModel::sectionAt(const QModelIndex &index) const
{
    // The id of an index from another model would mean nothing here.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    if (index.internalId() == 0)
        return index.row() < m_sections.size() ? m_sections[index.row()].get() : nullptr;
    const int group = int(index.internalId() - 1);
    if (group >= m_sections.size() || index.row() >= m_sections[group]->sections.size())
        return nullptr;
    return m_sections[group]->sections[index.row()].get();
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    const TRVSection *section = sectionAt(index);
    if (!section)
        return {};
    const bool group = section->type == SectionType::area;
    switch (role) {
    case Qt::DisplayRole:
        return section->name;
    case kImageNameRole:
        return group ? QString() : section->error ? QStringLiteral("tarvoerror2") : section->image;
    case Qt::DecorationRole:
        if (group)
            return {};
        return ImageCatalog::icon(section->error ? QStringLiteral("tarvoerror2") : section->image);
    case Qt::ForegroundRole:
        // Tested before the group case, so an error mark would colour a group red too.
        if (section->error)
            return QColor(0xff, 0x3b, 0x30);
        if (group)
            return QPalette().color(QPalette::Disabled, QPalette::WindowText);
        return {};
    case Qt::FontRole:
        if (group) {
            QFont font;
            font.setBold(true);
            font.setPointSizeF(font.pointSizeF() * 0.85);
            return font;
        }
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    const TRVSection *section = sectionAt(index);
    if (!section)
        return Qt::NoItemFlags;
    if (section->type == SectionType::area)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QModelIndex SidebarModel::indexForPath(int group, int row) const
{
    const QModelIndex parent = index(group, 0);
    return parent.isValid() ? index(row, 0, parent) : QModelIndex();
}

QModelIndex SidebarModel::indexFor(const QString &groupName, SectionType type) const
{
    for (int g = 0; g < m_sections.size(); ++g) {
        if (m_sections[g]->name != groupName)
            continue;
        // A group of the right name without the type does not end the search; a later group of the
        // same name is still tried.
        const auto &rows = m_sections[g]->sections;
        for (int r = 0; r < rows.size(); ++r)
            if (rows[r]->type == type)
                return indexForPath(g, r);
    }
    return {};
}

void SidebarModel::markSections(SectionType type)
{
    // Marks add up: rows marked earlier keep their mark until clearErrors().
    for (const auto &group : m_sections)
        for (const auto &row : group->sections)
            if (row->type == type)
                row->error = true;
    rearrangeObjects();
}

void SidebarModel::clearErrors()
{
    for (const auto &group : m_sections)
        for (const auto &row : group->sections)
            row->error = false;
    rearrangeObjects();
}

void SidebarModel::rearrangeObjects()
{
    // One signal per group, because both corners of a changed range must have the same parent. An
    // empty group is skipped, as its last row would be -1.
    for (int g = 0; g < m_sections.size(); ++g) {
        const QModelIndex parent = index(g, 0);
        const int rows = rowCount(parent);
        if (rows > 0)
            emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent));
    }
}
