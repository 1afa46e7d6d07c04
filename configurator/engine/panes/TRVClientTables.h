#pragma once
#include "model/GeneratedTables.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QItemSelectionModel;
class QStringListModel;

// The anchors of the PF tables of the clients of hidden and brute-force
// protected services (the table names are the generator's,
// model/GeneratedTables.h). PF fills them; the panes show them and remove
// entries, never add.
inline const QString kKnockingAnchorPath = QStringLiteral("/tarvo.knocking");
inline const QString kInboundAnchorPath = QStringLiteral("/tarvo.inbound");

// One PF table as a pane shows it: the addresses last shown, the model its
// view displays (one row per address) and the selection the delete uses.
// The view takes both models (setModel, then setSelectionModel). Main
// thread only.
class TRVAddressTable : public QObject {
    Q_OBJECT
public:
    // `stepTables`: a removal from this table also removes the addresses
    // from the knock step tables "pk1" ... of the sequence as it stands.
    TRVAddressTable(const QString &anchor, const QString &table, bool stepTables, QObject *parent = nullptr);

    const QString anchor;
    const QString table;
    const bool stepTables;
    QStringList list;
    QStringListModel *controller = nullptr;
    QItemSelectionModel *selection = nullptr;

    // The selected addresses, in table order.
    QStringList selectedEntries() const;
    // Reads the table through the helper (from a block run synchronously on
    // xpcQueue()) and shows the reply on the main queue; failures are printed
    // by xpcServiceErrorHandler and the rows stay. Nothing without a helper.
    void refresh();
    // Removes the selected addresses from PF, then reads the table again,
    // both in order on xpcQueue().
    void deleteSelected();

private:
    void sendRead();
};

// Shows the lines of a reply: blanks removed, empty lines dropped. The same
// addresses in the same order leave the rows and the selection alone.
void fillAddressTable(const QStringList &lines, TRVAddressTable &table);

// Runs first, then second, each as a block submitted synchronously to
// xpcQueue(); returns when both have run.
void runOnXPCQueue(const std::function<void()> &first, const std::function<void()> &second);

// The three client tables the knocking and authorisations panes show.
class TRVClientTables : public QObject {
    Q_OBJECT
public:
    explicit TRVClientTables(QObject *parent = nullptr);

    TRVAddressTable *authorized = nullptr;  // "/tarvo.knocking" "authorized_ips"
    TRVAddressTable *blocked = nullptr;     // "/tarvo.knocking" "blocked_ips"
    TRVAddressTable *bruteforce = nullptr;  // "/tarvo.inbound" "bruteforce"

    void refreshAuthorizedTable() { authorized->refresh(); }
    void refreshBlockedTable() { blocked->refresh(); }
    void refreshBruteforceTable() { bruteforce->refresh(); }
    // The delete buttons: the removals, then the refresh of the same table.
    void deleteSelectedAuthorized() { authorized->deleteSelected(); }
    void deleteSelectedBlocked() { blocked->deleteSelected(); }
    void deleteSelectedBruteforce() { bruteforce->deleteSelected(); }
};
