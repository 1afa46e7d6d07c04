#pragma once
#include "model/TRVContainer.h"
#include "model/TRVService.h"
#include "model/state/NotificationCenter.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

// The five rule sections a containers list serves (stored raw values).
enum class ContainersListType : int { baserules = 0, inbound = 1, outbound = 2, custom = 3, nat = 4 };

// Which controls a kind shows.
struct ContainersListControls {
    bool popupAdd = false;      // the add-service pull-down
    bool btnAdd = false;        // add a NAT clients container
    bool btnDelete = false;
    bool btnNAT = false;        // the NAT switch
    bool popupCustom = false;   // the add-custom-container pull-down
    bool operator==(const ContainersListControls &) const = default;
};

QString containersListTitle(ContainersListType kind);
ContainersListControls containersListControls(ContainersListType kind);

// The rows of a kind from the configuration, in table order; the policy,
// unmanaged-ports and hidden-services heading rows are made afresh.
QList<std::shared_ptr<TRVContainer>> containersListRows(ContainersListType kind,
                                                        const std::optional<QString> &unmanagedName,
                                                        const std::optional<QString> &unmanagedImage);

// One item of the add-service menu: "<name> (<ports>)", the part after the
// name shown lighter.
struct AddServiceEntry {
    QString title;
    int nameLength = 0;
    QString image;
    TRVService::Ptr service;
    bool enabled = false;
};

// The title and action image of the unmanaged row for the ports that no
// inbound or hidden service covers.
struct UnmanagedRowText {
    QString name;
    QString actionImage;
};
UnmanagedRowText unmanagedRowText(qsizetype unmanagedPorts);

// What a new selection of rows means for the pane.
struct ContainersSelection {
    bool deleteEnabled = false;
    // The container the editor shows; none closes it.
    std::shared_ptr<TRVContainer> container;
};

// The logic of a containers list pane: its rows, the selection, adding,
// deleting and reordering containers of the configuration's lists, and
// the unmanaged open ports row. Main thread, except the "openPorts"
// notices, which it takes to the main queue itself.
class TRVContainersList {
public:
    explicit TRVContainersList(std::optional<ContainersListType> kind);
    ~TRVContainersList();
    TRVContainersList(const TRVContainersList &) = delete;
    TRVContainersList &operator=(const TRVContainersList &) = delete;

    const std::optional<ContainersListType> kind;
    QList<std::shared_ptr<TRVContainer>> containers;
    std::optional<QString> unmanagedContainerName;
    std::optional<QString> unmanagedContainerActionImage;
    std::shared_ptr<TRVContainer> selectedContainer;

    // After the rows were rebuilt.
    std::function<void()> reloaded;
    // After the row's name or action image changed in place.
    std::function<void(int row)> rowChanged;

    void reloadContainers();

    // Prints "selected container <name> (type <n>)" when one editable row
    // is selected.
    ContainersSelection selectionChanged(const QList<int> &rows);
    // The first unmanaged row, or -1.
    int unmanagedRow() const;

    QList<AddServiceEntry> addServiceMenu() const;
    // False (and nothing posted) when the kind has no service containers or
    // already has one for the service. Reloads either way.
    bool addServiceContainer(const TRVService::Ptr &service);
    // Items 1 to 4 of the custom pull-down (item 0 is its title).
    bool addCustomContainer(int itemIndex);
    bool addNATClientContainer();
    void setNAT(bool on);
    // The rows in selection order. Fixed rows stay; reloads.
    void deleteSelectedContainers(const QList<int> &rows);

    // Whether a row can be picked up at all, and what a drag of these rows
    // carries (its first row), or none.
    bool canDragRow(int row) const;
    std::optional<int> startContainerDrag(const QList<int> &rows) const;
    bool takesDrops() const;
    // Moves the row to the drop row and writes the new order; false when
    // refused.
    bool moveDraggedContainer(int from, int dropRow);

    // Renames the unmanaged row for the listening ports of an "openPorts"
    // notice (main thread; the observer brings the notices there).
    void refreshUnmanagedRow(const QVariantMap &ports);

    // Observing "openPorts" and starting the shared monitor (inbound only);
    // stopping ends both, whichever view started the monitor.
    void startObservingPorts();
    void stopObservingPorts();

private:
    // Writes the rows back to the kind's list when their order or content
    // differs from it.
    void writeBack();

    NotificationCenter::Token m_observer = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
