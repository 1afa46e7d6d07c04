#pragma once
#include "model/TRVList.h"
#include "model/state/FirewallModel.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

// One row of a main list's contents: a listed group or nation, or one of
// its addresses.
struct TRVListedContainer {
    QString label;
    QString image;   // the group's or nation's image name; empty for an address
    bool isIPAddress = false;
    TRVAddressesContainer::Ptr container;   // the group or nation shown
    TVAddress::Ptr address;                 // the address shown
};

// What the lists library pane does, without widgets: the library, the
// editor of the selected list (policy, logging, update mode and reading),
// the add-list sheet, and the contents of the two main lists.
class TRVListsPaneLogic {
public:
    // The editor as the selected list wants it shown.
    struct Editor {
        QString name;
        QString descr;
        QString image;
        QString tableName;
        bool log = false;
        bool logEnabled = false;
        int policy = 0;
        bool policyEnabled = false;
        bool pathShown = false;
        QString pathLabel;
        QString path;
        int update = 0;
        bool updateEnabled = false;
        bool updateShown = false;
        QSet<int> hiddenUpdateItems;
        bool countShown = false;
        QString count;
        bool addressesShown = false;
        bool readShown = false;
        bool readEnabled = false;
        int tab = 0;
        QString status;   // empty: the list is valid
    };

    // The pane shows and changes the lists of `model`.
    explicit TRVListsPaneLogic(FirewallModel &model = firewallModel());
    ~TRVListsPaneLogic();
    TRVListsPaneLogic(const TRVListsPaneLogic &) = delete;

    // The add-list sheet's check, in order; (true, "") when the list may be made.
    std::pair<bool, QString> validateNewList(const QString &name, const QString &tableName, int type,
                                             const QString &path) const;
    // A deleted list leaves every container that used it.
    void removeListFromContainers(const TRVList::Ptr &list);

    QList<TRVList::Ptr> lists;
    QList<int> selectedRows;
    TRVList::Ptr selectedList;
    bool editorOpen = false;
    bool deleteEnabled = false;
    Editor editor;
    // The entries of the selected list; their texts are made as rows show.
    AddressEntries addresses;
    QList<TRVListedContainer> containers;

    // The add-list sheet.
    bool sheetOpen = false;
    QString sheetName;
    QString sheetTableName;
    int sheetType = 0;
    QString sheetPath;
    bool sheetPathShown = true;
    bool sheetBrowseShown = false;
    QString sheetPlaceholder;
    QString sheetError;
    bool sheetConfirmEnabled = false;

    std::function<void()> changed;
    // A tip by its key, next to the policy pop-up (after a new list) or the
    // add menu (a main list shown).
    std::function<void(const QString &key)> showTip;
    std::function<void(int row)> selectRow;

    void viewDidLoad();
    void reloadLists();
    void selectionChanged(const QList<int> &rows);
    void showSelectedList();
    void updateListStatus();
    // Safe from any thread: the addresses table follows on the main queue.
    void reloadAddresses();
    void reloadListedContainers();

    void openSheet();
    void setNewListType(int type);
    void sheetFieldsChanged(const QString &name, const QString &tableName, const QString &path);
    void browseForFile();
    void confirmSheet();
    void cancelSheet();

    void deleteSelectedList();
    void setPolicy(int item);
    void setLog(bool on);
    void setUpdate(int item);
    void readList();

    bool isMainList() const;
    // Main lists: a group or nation joins once.
    void addListedContainer(const TRVAddressesContainer::Ptr &container);
    // Main lists: true when the text was an address (the field empties).
    bool addAddress(const QString &text);
    void importFromFile();
    void pasteAddresses(const QString &text);
    QString copyText(const QList<int> &rows) const;
    bool copyEnabled(const QList<int> &rows) const { return !copyText(rows).isEmpty(); }
    bool pasteShown() const { return isMainList(); }
    void deleteMainListItems(const QList<int> &rows);
    void showHelp() const;

    // Host lookups of an import still waiting for their answer.
    int pendingLookups() const { return m_pendingLookups; }

private:
    void revalidateSheet();
    void changeStep();
    void notify();
    int m_pendingLookups = 0;
    QObject m_context;
    FirewallModel &m_model;
};
