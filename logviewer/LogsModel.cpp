/*
 * Presents a list of shared log objects as a Qt table. Views read cells through data(), while
 * append(), prepend() and removeLast() change the list between the begin and end calls Qt
 * requires, so that views and proxies keep their indexes right. Each added log gets a callback
 * into the model that repaints its row; since a log may outlive the model, the callback is cleared
 * whenever the model lets the log go.
 */
#include "logviewer/LogsModel.h"

#include "model/logs/TRVLog.h"
#include "ui/common/ImageCatalog.h"

#include <QIcon>
#include <QPixmap>

int LogsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children, so the answer is 0.
    return parent.isValid() ? 0 : int(m_logs.size());
}

int LogsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Count;
}

std::shared_ptr<TRVLog> LogsModel::log(int row) const
{
    // The sign is tested before the cast, since -1 as size_t would be a huge number. An invalid
    // index has row -1 and so ends up as null.
    return row >= 0 && size_t(row) < m_logs.size() ? m_logs[size_t(row)] : nullptr;
}

namespace {

QString withName(const QString &port, const QString &name)
{
    return name.isEmpty() ? port : port + QStringLiteral(" (") + name + QLatin1Char(')');
}

} // namespace

QVariant LogsModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<TRVLog> l = log(index.row());
    if (!l)
        return {};
    // The pointer is raw and holds no reference: it is good only while something, such as this
    // model, still owns the log.
    if (role == LogRole)
        return QVariant::fromValue(static_cast<void *>(l.get()));
    if (role == Qt::DecorationRole) {
        if (index.column() == Action && !l->imageActionDirection.isEmpty())
            return ImageCatalog::icon(l->imageActionDirection);
        if (index.column() == User && !l->usericon.isEmpty()) {
            // The icon text is first tried as a picture to load; if that gives nothing, it is
            // looked up as a name in the catalog.
            const QPixmap picture(l->usericon);
            return picture.isNull() ? ImageCatalog::icon(l->usericon) : QIcon(picture);
        }
        return {};
    }
    // The cell shows the address text, which may be a host name, so the tip gives the plain IP.
    if (role == Qt::ToolTipRole && (index.column() == Source || index.column() == Destination))
        return index.column() == Source ? l->srcip : l->dstip;
    if (role != Qt::DisplayRole)
        return {};
    switch (Column(index.column())) {
    case Date: return l->date;
    case User: return l->username.isEmpty() ? l->uid : l->username;
    case Action: return l->action + QLatin1Char(' ') + l->direction;
    case Interface: return l->interface;
    case Source: return l->addresssrcip;
    case SourcePort: return withName(l->srcport, l->srcportname);
    case Destination: return l->addressdstip;
    case DestinationPort: return withName(l->dstport, l->dstportname);
    case Proto: return l->proto;
    case Rule: return l->rule;
    case Count: break;
    }
    return {};
}

QVariant LogsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match the Column enum, because the section number is the index here.
    static const char *const titles[] = {"Date", "User", "Action", "Interface", "Source", "Src Port",
                                         "Destination", "Dst Port", "Proto", "Rule"};
    return section >= 0 && section < Count ? QString::fromLatin1(titles[section]) : QVariant();
}

LogsModel::~LogsModel()
{
    // Someone else may still hold the log; a callback left in place would then call into a
    // destroyed model.
    for (auto &l : m_logs)
        l->changed = nullptr;
}

void LogsModel::clear()
{
    beginResetModel();
    for (auto &l : m_logs)
        l->changed = nullptr;
    m_logs.clear();
    endResetModel();
}

void LogsModel::watch(const std::shared_ptr<TRVLog> &log)
{
    // A resolved host name repaints its row.
    log->changed = [this](const TRVLog &changed) {
        // The row is searched for at the time of the change, because prepend() moves rows down and
        // a number stored earlier would be stale. The callback holds no shared pointer to its log,
        // so the two do not keep each other alive.
        for (size_t i = 0; i < m_logs.size(); ++i)
            if (m_logs[i].get() == &changed) {
                emit dataChanged(index(int(i), 0), index(int(i), Count - 1));
                return;
            }
    };
}

void LogsModel::append(std::vector<std::shared_ptr<TRVLog>> logs)
{
    // With nothing to add, the last row would come before the first, a range beginInsertRows()
    // does not allow.
    if (logs.empty())
        return;
    beginInsertRows({}, int(m_logs.size()), int(m_logs.size() + logs.size() - 1));
    for (auto &l : logs) {
        // The callback is set before the move, which leaves l null.
        watch(l);
        m_logs.push_back(std::move(l));
    }
    endInsertRows();
}

void LogsModel::prepend(std::shared_ptr<TRVLog> log)
{
    beginInsertRows({}, 0, 0);
    watch(log);
    m_logs.insert(m_logs.begin(), std::move(log));
    endInsertRows();
}

void LogsModel::removeLast()
{
    if (m_logs.empty())
        return;
    beginRemoveRows({}, int(m_logs.size() - 1), int(m_logs.size() - 1));
    // The callback goes first: after pop_back() the model has no way to reach the log.
    m_logs.back()->changed = nullptr;
    m_logs.pop_back();
    endRemoveRows();
}
