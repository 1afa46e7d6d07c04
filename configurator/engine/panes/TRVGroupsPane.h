#pragma once
#include "model/TRVGroup.h"
#include "model/state/FirewallModel.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

// What the groups library pane does, without widgets: the library and its
// search by address, the editor of the selected group (name, addresses,
// their search, clipboard, import and export), the new-group sheet, clones,
// and keeping every container and rule that uses a group in step with it.
class TRVGroupsPane {
public:
    // The pane shows and changes the groups of `model`.
    explicit TRVGroupsPane(FirewallModel &model = firewallModel());
    ~TRVGroupsPane();
    TRVGroupsPane(const TRVGroupsPane &) = delete;

    // Whether a name is free for a group: no other group has it and no
    // other PF table (pfTableNameInUse) is named so.
    bool nameIsFree(const QString &name, const TRVGroup *except) const;
    // The first free valid name "<base>_n" (n from 2), the base shortened
    // so the name keeps to the length a group name may have.
    QString cloneName(const QString &base) const;
    // The text of an exported group.
    static QString exportText(const TRVGroup &group, const QDateTime &when);
    // After a rename: the containers holding the group rebuild their rules,
    // and rules naming the old table name the new one.
    void renameGroupTable(const TRVGroup::Ptr &group, const QString &oldTable);
    // After a delete: no container or main list holds the group any more.
    void removeGroupFromContainers(const TRVGroup::Ptr &group);

    QList<TRVGroup::Ptr> groups;
    std::optional<QSet<QString>> groupSearchNames;
    int groupSearchMode = 0;   // 0 text, 1 IP address
    QList<int> selectedRows;
    TRVGroup::Ptr selectedGroup;
    bool editorOpen = false;
    bool deleteEnabled = false;

    // The editor.
    QString nameError;
    QString addressError;
    bool addressAlert = false;
    QString addressText;
    QList<TVAddress::Ptr> addresses;
    int addressSearchMode = 0;   // 0 text, 1 IP address
    QString addressSearchText;
    // IP mode: the address texts to show (none: every row).
    std::optional<QSet<QString>> addressSearchNames;

    // The new-group sheet.
    bool sheetOpen = false;
    QString sheetName;
    bool sheetConfirmEnabled = false;

    std::function<void()> changed;
    std::function<void(const QString &key)> showTip;
    std::function<void(int row)> selectRow;
    // The time an export is stamped with.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    void viewDidLoad();
    void reloadGroups();
    void selectionChanged(const QList<int> &rows);
    void showSelectedGroup();
    // Rows of the addresses table of a default group cannot be selected.
    bool addressRowsSelectable() const { return !selectedGroup || !selectedGroup->isDefault; }
    bool editable() const { return selectedGroup && !selectedGroup->isDefault; }

    void openSheet();
    void sheetNameChanged(const QString &text);
    void confirmSheet();
    void cancelSheet();

    void rename(const QString &text);
    void deleteSelectedGroup();

    // Adds an address, or the addresses of a host name once it is resolved.
    void addAddressText(const QString &text);
    void deleteAddresses(const QList<int> &rows);
    void importFromFile();
    void exportToFile();
    void cloneSelectedGroup();
    bool cloneEnabled() const { return selectedRows.size() == 1; }
    bool pasteShown(bool clipboardHasText) const { return clipboardHasText && editable(); }
    QString copyText(const QList<int> &rows) const;
    void pasteAddresses(const QString &text);

    void setAddressSearchMode(int item);
    void searchAddress(const QString &text);
    void setGroupSearchMode(int item);
    void searchGroups(const QString &text);
    void showHelp() const;

private:
    void reloadAddresses();
    // A new group joins the library, selected, with the change step.
    void addAndSelect(const TRVGroup::Ptr &group);
    void changeStep();
    void notify();
    // Answers of host lookups arrive only while the pane lives.
    QObject m_lookups;
    FirewallModel &m_model;
};
