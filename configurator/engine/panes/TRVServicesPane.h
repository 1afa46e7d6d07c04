#pragma once
#include "model/TRVService.h"
#include "model/TRVServicePort.h"
#include "model/state/FirewallModel.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// What the services library pane does, without widgets: the library and its
// port search, the editor of the selected service, the add and clone sheet,
// and keeping every container that manages a service in step with it. The
// widget shows these fields after each `changed` and forwards the user's
// actions here.
class TRVServicesPane {
public:
    // The pane shows and changes the library of `model`.
    explicit TRVServicesPane(FirewallModel &model = firewallModel()) : m_model(model) {}

    // The protocol pop-up's items and the arrays they stand for.
    static QStringList protocolsOfItem(int item);
    // The item showing an array, or none for an array no item stands for.
    static std::optional<int> itemOfProtocols(const QStringList &proto);
    // A port or a range that may join a service's ports, or none.
    static bool acceptsSinglePort(const TRVService &service, const QString &text);
    static bool acceptsRange(const TRVService &service, const QString &text);

    // Containers that manage the service (the very object) take its name,
    // ports and protocols, and rebuild their rules.
    void propagateServiceChange(const TRVService::Ptr &service);
    // Containers that manage the service go; NAT containers drop it.
    void removeServiceFromContainers(const TRVService::Ptr &service);

    // The library as shown, and the names the port search lets through
    // (none: every service).
    QList<TRVService::Ptr> services;
    std::optional<QSet<QString>> searchNames;
    QList<int> selectedRows;
    TRVService::Ptr selectedService;
    bool editorOpen = false;
    bool deleteEnabled = false;

    // The editor.
    QString nameError;   // empty: no warning
    bool portAlert = false;
    int protocolItem = 0;
    int portType = 0;
    QList<TRVServicePort> ports;

    // The add / clone sheet.
    bool sheetOpen = false;
    QString sheetTitle;
    QString sheetName;
    bool sheetConfirmEnabled = false;
    bool isDuplicatingService = false;
    TRVService::Ptr duplicatingService;

    // Set by the widget.
    std::function<void()> changed;
    // The tip after a new service (shown next to the port field).
    std::function<void(const QString &key)> showTip;
    // A row to select and scroll to after the library was reloaded.
    std::function<void(int row)> selectRow;

    void viewDidLoad();
    void reloadServices();
    void selectionChanged(const QList<int> &rows);
    void showSelectedService();

    void setPortType(int item);
    // Adds the typed port (single) or range from:to; false when refused.
    bool addPortOrRange(const QString &port, const QString &fromPort);
    // Removes the rows of `ports` (as shown) given.
    void removePorts(const QList<int> &rows);
    void setServiceProtocol(int item);
    void rename(const QString &text);
    void describe(const QString &text);

    void openAddSheet();
    void openCloneSheet();
    void sheetNameChanged(const QString &text);
    void confirmSheet();
    void cancelSheet();

    void deleteSelectedService();
    void searchPort(const QString &text);
    // The lines the double-click prints, one per selected service.
    QStringList doubleClickLines() const;
    void doubleClickService() const;
    bool cloneEnabled() const { return selectedRows.size() == 1; }
    void showHelp() const;

private:
    void showServicePorts();
    void notify();
    FirewallModel &m_model;
};
