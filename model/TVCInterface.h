#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The names of the network interfaces for the rule and NAT editors' menus.
class TVCInterface {
public:
    // Every interface name followed by one space, in the order of the
    // interface-address list; a name is skipped when the entry before it
    // has the same name. Empty when the list cannot be read.
    QString interfacce() const;

    // The text for a list of entry names, as above. At most kMaxText
    // characters: names that no longer fit are left out whole.
    static QString interfacesText(const QStringList &entryNames);
    // The names of the system's interface-address entries, each interface's
    // entries together in the order its first entry comes. Linux lists all
    // interfaces once per address family; the editors expect one run of
    // entries per interface. nullopt when the list cannot be read.
    static std::optional<QStringList> systemEntryNames();

    static constexpr int kMaxText = 999;
};
