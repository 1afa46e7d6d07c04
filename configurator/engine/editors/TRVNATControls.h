#pragma once
#include "configurator/engine/editors/RuleEditorMenus.h"

#include "model/TRVNATContainer.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// What the NAT pane does: for the NAT configuration, the WAN and LAN
// interfaces and the NAT options (preferences); for a NAT clients
// container, its policy, groups, services and own rules.
class TRVNATControls {
public:
    explicit TRVNATControls(std::shared_ptr<TRVContainer> container);

    struct State {
        // 0 the NAT configuration, 1 a clients container.
        int page = 0;
        QStringList wans;
        QStringList lans;
        bool blockLanWan = false;
        bool lazyInterfaces = false;
        bool forceIPv4 = false;
        bool clampMSS = false;
        int policy = 0;
        QList<TRVAddressesContainer::Ptr> groups;
        QList<TRVService::Ptr> services;
        bool servicesShown = false;
        bool ruleButtonsShown = false;
    };
    // None without a NAT container.
    std::optional<State> state() const;

    // The NAT configuration. Every edit rebuilds every NAT container: the
    // clients' rules come from the same preferences.
    void addWan(const QString &name);
    void deleteWans(const QList<int> &rows);
    void addLan(const QString &name);
    void deleteLans(const QList<int> &rows);
    void setBlockLanWan(bool on);
    void setLazyInterfaces(bool on);
    void setForceIPv4(bool on);
    // 1440 when on, no value when off.
    void setClampMSS(bool on);
    // The system's interfaces the WAN and LAN menus offer: not lo0 or
    // pflog0, and not one that is already a WAN or LAN interface.
    static QStringList interfacesMenu(const QString &systemNames);

    // A clients container.
    void changePolicy(int item);
    // Groups but Everyone and those held; values are the groups.
    QList<MenuEntry> groupsMenu() const;
    // Services but "All Ports" and those held, ports after the name.
    QList<MenuEntry> servicesMenu() const;
    void addGroup(const TRVAddressesContainer::Ptr &group);
    void deleteGroups(const QList<int> &rows);
    void addService(const TRVService::Ptr &service);
    void deleteServices(const QList<int> &rows);
    void clickAddNewRule();
    void clickDeleteRule();

private:
    bool isConfiguration() const { return m_container && m_container->isNATConf; }
    bool isClients() const { return m_container && !m_container->isNATConf; }
    TRVNATContainer::Ptr m_container;
};
