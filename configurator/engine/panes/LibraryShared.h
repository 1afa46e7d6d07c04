#pragma once
#include "model/TVAddress.h"

#include <QAbstractTableModel>
#include <array>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <unordered_set>
#include <memory>
#include <optional>

class QObject;

// What the three library panes (services, groups, lists) share.

// The pieces of pasted or imported text: addresses that parsed, in order,
// and the pieces that look like host names (for the callers that resolve
// them). Lines end at any of CR, LF or CRLF and are trimmed; with
// `stripComments` a line loses everything from "#" or "//" on.
struct AddressLines {
    QList<TVAddress::Ptr> addresses;
    QStringList hostNames;
};
AddressLines parseAddressLines(const QString &text, bool stripComments);

// Whether a text could be a DNS host name: dot-separated labels of ASCII
// letters, digits and "-" (not at either end of a label), at most 253
// characters, with a letter somewhere. Only such texts are worth a lookup.
bool looksLikeHostName(const QString &text);

// Whether a PF table name is already taken by a group, a list, a nation or a
// table the ruleset generator writes itself. `except` (a group or list) is
// left out of the comparison, so an object never clashes with itself.
bool pfTableNameInUse(const QString &name, const void *except = nullptr);

class TRVInboundContainer;
class TRVOutboundContainer;
// Whether a container's rule list is its own state (a custom policy), which
// a rebuild would wipe, rather than made from its settings.
bool rulesAreState(const TRVInboundContainer &container);
bool rulesAreState(const TRVOutboundContainer &container);

// Orders texts as people read numbers in them: "22" before "443" before
// "1000:2000" (runs of digits compare by value).
bool naturalLess(const QString &a, const QString &b);

// The localised strings of the table "CorvelStrings" the panes use:
// "importiplist", "save_grp", "group". Other keys answer the key.
QString corvelString(const QString &key);

// Host name lookups, asynchronous; the answer (the host's address texts,
// empty when it has none) arrives on the GUI thread, unless `context` was
// destroyed first.
class HostResolver {
public:
    using Reply = std::function<void(const QStringList &addresses)>;
    virtual ~HostResolver() = default;
    virtual void lookup(const QString &hostName, QObject *context, Reply reply) = 0;
};
// The process's resolver (QHostInfo unless a test set another).
HostResolver &hostResolver();
void setHostResolver(std::shared_ptr<HostResolver> resolver);

// Answers "does the set already cover this entry?" as
// TRVAddressesContainer::containsAddress does, in about constant time, for
// entries added one by one. Single addresses sit in a hash set; of the
// blocks only those inside no other are kept, so they are sorted by both
// bounds and one neighbour decides.
class AddressCoverIndex {
public:
    AddressCoverIndex() = default;
    explicit AddressCoverIndex(const QList<TVAddress::Ptr> &entries);
    void add(const TVAddress &entry);
    bool covers(const TVAddress &query) const;

private:
    using Key = std::array<quint64, 2>;
    struct KeyHash {
        size_t operator()(const Key &key) const noexcept { return std::hash<quint64>()(key[0] * 0x9E3779B97F4A7C15ULL ^ key[1]); }
    };
    struct Family {
        std::unordered_set<Key, KeyHash> points;
        std::map<Key, Key> blocks;   // low bound -> high bound
    };
    static bool bounds(const TVAddress &entry, Key *low, Key *high);
    static bool blocksCover(const Family &family, const Key &low, const Key &high);
    Family &familyOf(int version) { return version == 4 ? m_v4 : m_v6; }
    const Family &familyOf(int version) const { return version == 4 ? m_v4 : m_v6; }
    Family m_v4;
    Family m_v6;
};

// A table model over rows the pane keeps; it asks the pane for each cell.
class LibraryTableModel : public QAbstractTableModel {
public:
    using Cell = std::function<QVariant(int row, int column, int role)>;
    LibraryTableModel(QStringList headers, std::function<int()> rows, Cell cell, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The rows changed: the view reads them again.
    void reload();
    // Whether rows can be selected now (every row, or none).
    void setSelectable(std::function<bool()> selectable) { m_selectable = std::move(selectable); }
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::function<bool()> m_selectable;
    QStringList m_headers;
    std::function<int()> m_rows;
    Cell m_cell;
};

// The role of the text a filter looks at (a name, an address).
inline constexpr int kFilterTextRole = Qt::UserRole + 1;

// Shows the rows whose filter text is in a set of names (an empty set shows
// none) or contains a text (case-sensitive); neither: every row.
class LibraryFilterModel : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setNameSet(const std::optional<QSet<QString>> &names);
    void setContainedText(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    std::optional<QSet<QString>> m_names;
    QString m_contained;
};
