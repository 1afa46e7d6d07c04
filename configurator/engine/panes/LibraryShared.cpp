/*
 * Holds the helpers and models the library panes build on. Pasted text is split by
 * parseAddressLines into parsed addresses and host names, and the names can be resolved through a
 * replaceable process-wide resolver. AddressCoverIndex answers coverage questions from sorted
 * bounds, and its add and covers depend on no stored block lying inside another. The table model
 * keeps no rows and asks the pane through callbacks, while the filter model narrows rows by a text
 * it reads from column 0.
 */
#include "configurator/engine/panes/LibraryShared.h"

#include "configurator/engine/process/Globals.h"
#include "model/GeneratedTables.h"
#include "model/TRVGroup.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVOutboundContainer.h"
#include "model/TRVList.h"
#include "model/TRVNation.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>

AddressLines parseAddressLines(const QString &text, bool stripComments)
{
    AddressLines result;
    const QStringView all(text);
    qsizetype begin = 0;
    // The last pass may start at the very end and sees an empty line. begin moves by at least one
    // each time, so the loop ends.
    while (begin <= all.size()) {
        // A line ends at CR, LF or CRLF.
        qsizetype end = begin;
        while (end < all.size() && all[end] != QLatin1Char('\n') && all[end] != QLatin1Char('\r'))
            ++end;
        QStringView line = all.mid(begin, end - begin);
        // CRLF counts as one ending: in "a\r\nb" the first line ends at 1 and the next begins at
        // 3.
        begin = end + (end + 1 < all.size() && all[end] == QLatin1Char('\r') && all[end + 1] == QLatin1Char('\n') ? 2 : 1);
        if (stripComments) {
            // A comment runs from "#" or "//" to the end of the line.
            for (qsizetype i = 0; i < line.size(); ++i)
                if (line[i] == QLatin1Char('#')
                    || (line[i] == QLatin1Char('/') && i + 1 < line.size() && line[i + 1] == QLatin1Char('/'))) {
                    line.truncate(i);
                    break;
                }
        }
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QString piece = line.toString();
        // The address reading comes first, so a host name is considered only for text that isn't
        // an address. A piece that is neither is dropped without notice.
        if (const TVAddress::Ptr address = TVAddress::make(piece))
            result.addresses.append(address);
        else if (looksLikeHostName(piece))
            result.hostNames.append(piece);
    }
    return result;
}

bool looksLikeHostName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    bool hasLetter = false;
    for (const QString &label : text.split(QLatin1Char('.'))) {
        // Empty labels are refused, which rules out "a..b" and also a name with a trailing dot.
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-'))
            || label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            // Must precede isLetter and isDigit, which accept characters beyond ASCII.
            if (c.unicode() > 127)
                return false;
            if (c.isLetter())
                hasLetter = true;
            else if (!c.isDigit() && c != QLatin1Char('-'))
                return false;
        }
    }
    // Text of digits and dots alone, such as "10.0.0", is no name and isn't worth a lookup.
    return hasLetter;
}

bool pfTableNameInUse(const QString &name, const void *except)
{
    if (isGeneratedTableName(name))
        return true;
    // A group blocks a table name by its display name as well as its table name; lists and nations
    // only by their table name.
    for (const auto &group : allGroups())
        if (group && group.get() != except && (group->name == name || group->tableName == name))
            return true;
    for (const auto &list : allLists())
        if (list && list.get() != except && list->tableName == name)
            return true;
    for (const auto &nation : allNations())
        if (nation && nation->tableName == name)
            return true;
    return false;
}

bool rulesAreState(const TRVInboundContainer &container)
{
    return container.inboundPolicy() == InboundPolicy::custom;
}

bool rulesAreState(const TRVOutboundContainer &container)
{
    return static_cast<OutboundPolicy>(container.policy) == OutboundPolicy::custom;
}

// Walks both texts together, comparing digit runs as numbers and other characters one by one. Runs
// are compared by length and then by digits, never converted, so long ones can't overflow: "443"
// comes before "1000:2000" because 3 digits are fewer than 4.
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Leading zeros aside, the longer run is the larger number.
            QStringView da = QStringView(a).mid(i, ei - i);
            QStringView db = QStringView(b).mid(j, ej - j);
            // The last digit is kept, so "000" becomes "0" rather than an empty run.
            while (da.size() > 1 && da.front() == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One text is used up, and the one with less left comes first: "a" before "a1". "007" and "7"
    // both have nothing left, so neither is less and they sort as equals.
    return a.size() - i < b.size() - j;
}

QString corvelString(const QString &key)
{
    static const QHash<QString, QString> strings{
        {QStringLiteral("importiplist"), QStringLiteral("Import IP Addresses List")},
        {QStringLiteral("save_grp"), QStringLiteral("Export Group")},
        {QStringLiteral("group"), QStringLiteral("Group")},
    };
    return strings.value(key, key);
}

namespace {

class SystemHostResolver : public HostResolver {
public:
    void lookup(const QString &hostName, QObject *context, Reply reply) override
    {
        // The reply is dropped once the context is gone, so it can't reach a destroyed pane. A
        // null context makes the guard null as well, and then no reply arrives at all.
        QPointer<QObject> guard(context);
        QHostInfo::lookupHost(hostName, context, [guard, reply](const QHostInfo &info) {
            if (!guard)
                return;
            QStringList texts;
            // A failed lookup still replies, with an empty list, so the caller can finish its
            // wait.
            if (info.error() == QHostInfo::NoError)
                for (const QHostAddress &address : info.addresses())
                    texts.append(address.toString());
            reply(texts);
        });
    }
};

std::shared_ptr<HostResolver> &resolverSlot()
{
    static std::shared_ptr<HostResolver> resolver = std::make_shared<SystemHostResolver>();
    return resolver;
}

} // namespace

HostResolver &hostResolver()
{
    // The reference is valid only until setHostResolver replaces the object, so callers should
    // fetch it for each use.
    return *resolverSlot();
}

void setHostResolver(std::shared_ptr<HostResolver> resolver)
{
    // Passing null puts the system resolver back, so the slot is never empty.
    resolverSlot() = resolver ? std::move(resolver) : std::make_shared<SystemHostResolver>();
}

AddressCoverIndex::AddressCoverIndex(const QList<TVAddress::Ptr> &entries)
{
    m_v4.points.reserve(size_t(entries.size()));
    for (const TVAddress::Ptr &entry : entries)
        if (entry)
            add(*entry);
}

bool AddressCoverIndex::bounds(const TVAddress &entry, Key *low, Key *high)
{
    // An IPv4 value sits in the second word. For IPv6, groups 0 to 3 fill the first word and 4 to
    // 7 the second, so comparing keys word by word orders addresses by value: 2001:db8::1 gives
    // 0x20010db800000000 and 1.
    if (entry.version == 4) {
        *low = {0, entry.min4};
        *high = {0, entry.max4};
        return true;
    }
    if (entry.version != 6 || !entry.min6 || !entry.max6)
        return false;
    auto pack = [](const IPv6Groups &groups) {
        Key key{};
        for (int i = 0; i < 8; ++i)
            key[i / 4] = (key[i / 4] << 16) | groups[i];
        return key;
    };
    *low = pack(*entry.min6);
    *high = pack(*entry.max6);
    return true;
}

bool AddressCoverIndex::blocksCover(const Family &family, const Key &low, const Key &high)
{
    // upper_bound finds the first block starting after low, so the one before it starts at or
    // below low. As no kept block lies inside another, ends rise with starts, and that neighbour
    // reaches furthest; if it stops short of high, no other block covers the query.
    auto it = family.blocks.upper_bound(low);
    if (it == family.blocks.begin())
        return false;
    --it;
    return high <= it->second;
}

void AddressCoverIndex::add(const TVAddress &entry)
{
    Key low;
    Key high;
    // Entries already covered are left out, which keeps a new block from being stored inside an
    // existing one.
    if (!bounds(entry, &low, &high) || covers(entry))
        return;
    Family &family = familyOf(entry.version);
    if (!entry.isRange) {
        family.points.insert(low);
        return;
    }
    // Blocks inside the new one are no longer needed (single addresses
    // inside it may stay: the block answers for them too).
    auto it = family.blocks.lower_bound(low);
    while (it != family.blocks.end() && it->second <= high)
        it = family.blocks.erase(it);
    family.blocks[low] = high;
}

bool AddressCoverIndex::covers(const TVAddress &query) const
{
    Key low;
    Key high;
    if (!bounds(query, &low, &high))
        return false;
    const Family &family = familyOf(query.version);
    // A single address holds only itself; a block only what lies inside it.
    if (!query.isRange && family.points.count(low))
        return true;
    return blocksCover(family, low, high);
}

LibraryTableModel::LibraryTableModel(QStringList headers, std::function<int()> rows, Cell cell, QObject *parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers)), m_rows(std::move(rows)), m_cell(std::move(cell))
{
}

int LibraryTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : m_rows();
}

int LibraryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant LibraryTableModel::data(const QModelIndex &index, int role) const
{
    // The count is asked again because the pane's rows may have shrunk since the view got this
    // index.
    if (!index.isValid() || index.row() >= m_rows())
        return {};
    return m_cell(index.row(), index.column(), role);
}

QVariant LibraryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_headers.size())
        return m_headers.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags LibraryTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Without a callback the base flags stand; with one, the answer is asked afresh each time and
    // applies to every cell.
    if (m_selectable && !m_selectable())
        flags &= ~Qt::ItemIsSelectable;
    return flags;
}

void LibraryTableModel::reload()
{
    // A full reset makes attached views drop their selection and persistent indexes as well as the
    // old rows.
    beginResetModel();
    endResetModel();
}

void LibraryFilterModel::setNameSet(const std::optional<QSet<QString>> &names)
{
    // No value lifts the name filter, unlike an empty set, which hides every row.
    m_names = names;
    invalidateFilter();
}

void LibraryFilterModel::setContainedText(const QString &text)
{
    m_contained = text;
    invalidateFilter();
}

bool LibraryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const QString text = sourceModel()->index(sourceRow, 0, sourceParent).data(kFilterTextRole).toString();
    // When both filters are set, a row must pass both.
    if (m_names && !m_names->contains(text))
        return false;
    return m_contained.isEmpty() || text.contains(m_contained, Qt::CaseSensitive);
}
