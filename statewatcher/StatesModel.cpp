/*
 * Shows a list of shared rows, sorted beforehand, as a flat table. Cells are read from the row
 * objects at each data() call and no copy is kept, so a row changed in place reaches the view only
 * once rowValuesChanged() or rowTextsChanged() is called. A different list or order goes through
 * setRows() instead, which resets the model.
 */
#include "statewatcher/StatesModel.h"

#include "ui/common/ImageCatalog.h"

#include <QApplication>
#include <QPalette>

namespace statewatcher {

// The label shades follow the palette, as the given colour with its alpha replaced (0.55 or 0.3);
// the other colours are the same on every palette.
QColor statusColour(StatusColour colour, const QColor &label)
{
    auto faded = [&](double alpha) {
        QColor c = label;
        c.setAlphaF(float(alpha));
        return c;
    };
    switch (colour) {
    case StatusColour::secondaryLabel: return faded(0.55);
    case StatusColour::label: return label;
    case StatusColour::yellow: return QColor(0xd4, 0xa5, 0x00);
    case StatusColour::purple: return QColor(0xaf, 0x52, 0xde);
    case StatusColour::orange: return QColor(0xff, 0x95, 0x00);
    case StatusColour::red: return QColor(0xff, 0x3b, 0x30);
    case StatusColour::brown: return QColor(0xa2, 0x84, 0x5e);
    case StatusColour::grey: return QColor(0x8e, 0x8e, 0x93);
    case StatusColour::pink: return QColor(0xff, 0x2d, 0x55);
    case StatusColour::udpBlue: return QColor::fromRgbF(0.3f, 0.3f, 0.8f, 1.0f);
    case StatusColour::tertiaryLabel: return faded(0.3);
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new enumerator is not handled above.
    return label;
}

int StatesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int StatesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : statesColumnCount;
}

TRVState *StatesModel::row(int index) const
{
    // Answers null outside the list, including for the -1 of an invalid index, which adoptRows()
    // passes when there is no current row. The pointer is borrowed and does not keep the row
    // alive.
    return index >= 0 && size_t(index) < m_rows.size() ? m_rows[size_t(index)].get() : nullptr;
}

namespace {

// Port "443" with name "https" gives "443 (https)"; without a name the port stands alone.
QString withName(const QString &port, const QString &name)
{
    return name.isEmpty() ? port : port + QStringLiteral(" (") + name + QLatin1Char(')');
}

} // namespace

QVariant StatesModel::data(const QModelIndex &index, int role) const
{
    const TRVState *s = row(index.row());
    if (!s)
        return {};
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case columnProto: return s->proto;
        case columnInterface: return s->ifname;
        case columnLocal: return s->localstring;
        case columnLocalPort: return withName(s->localport, s->localportname);
        case columnDirection: return s->firstdirection();
        case columnRemote: return s->remotestring();
        case columnRemotePort: return withName(s->remoteport, s->remoteportname);
        case columnState:
            // With both states empty the cell stays blank rather than showing a lone colon.
            return s->dststate.isEmpty() && s->srcstate.isEmpty() ? QString()
                                                                 : s->srcstate + QLatin1Char(':') + s->dststate;
        case columnBytesIn: return s->bytesin.text();
        case columnBytesOut: return s->bytesout.text();
        case columnTotal: return ByteCount::ofBytes(s->totalBytes).text();
        default: return {};
        }
    case Qt::DecorationRole:
        if (column == columnBytesIn)
            return ImageCatalog::icon(s->bytesupImage());
        if (column == columnBytesOut)
            return ImageCatalog::icon(s->bytesdnImage());
        return {};
    case Qt::ToolTipRole:
        // Once a lookup has found a name, the cell may show that name, so the tip gives the
        // address.
        if (column == columnRemote && !s->reversedIP.isEmpty())
            return s->ip;
        return {};
    case TextColourRole: {
        // Read at each call, so a changed palette takes effect without any stored colour to renew.
        const QColor label = QApplication::palette().color(QPalette::Text);
        if (column == columnDirection)
            return statusColour(s->outbound ? StatusColour::purple : StatusColour::orange, label);
        return statusColour(s->color, label);
    }
    case CellAlignmentRole:
        switch (column) {
        case columnDirection:
        case columnProto: return int(Qt::AlignHCenter);
        case columnLocalPort:
        case columnRemotePort:
        case columnBytesIn:
        case columnBytesOut:
        case columnTotal: return int(Qt::AlignRight);
        default: return int(Qt::AlignLeft);
        }
    default: return {};
    }
}

QVariant StatesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The titles must stay in the order of StatesColumn, one for each: the bound below is
    // statesColumnCount, not the length of this array.
    static const char *const titles[] = {"Proto", "Interface", "Local Address", "Local Port", "Dir", "Remote Address",
                                         "Remote Port", "State", "Bytes In", "Bytes Out", "Total"};
    return section >= 0 && section < statesColumnCount ? QString::fromLatin1(titles[section]) : QVariant();
}

std::vector<StatePtr> StatesModel::setRows(std::vector<StatePtr> rows)
{
    beginResetModel();
    // After the swap the parameter holds the old rows and carries them out, so none is destroyed
    // inside the reset. The reset clears the view's selection, which adoptRows() therefore saves
    // first and restores afterwards.
    m_rows.swap(rows);
    endResetModel();
    return rows;
}

void StatesModel::rowValuesChanged()
{
    // One signal spans the whole table, not one per row: with 3 rows it runs from cell (0, 0) to
    // (2, 10). An empty list has no valid corner cells, hence the check.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, statesColumnCount - 1));
}

void StatesModel::rowTextsChanged()
{
    // Covers the remote address column alone, for all rows, as the caller does not say which row
    // changed.
    if (!m_rows.empty())
        emit dataChanged(index(0, columnRemote), index(int(m_rows.size()) - 1, columnRemote));
}

} // namespace statewatcher
