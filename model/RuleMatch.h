#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// What a filtering, dummynet or redirection rule matches: the interface, the
// address family, the protocols and the two endpoints. A rule holds one and
// the records its constructors take carry one, so the clauses these fields
// write and the keys they are stored under are written once for all three
// kinds.
struct RuleMatch {
    std::optional<QString> interface{};
    std::optional<QString> inet{};
    std::optional<QStringList> protocols{};
    bool sourceNot = false;
    std::optional<QString> sourceAddress{};
    std::optional<QString> sourceTable{};
    std::optional<QStringList> sourcePorts{};
    bool targetNot = false;
    std::optional<QString> targetAddress{};
    std::optional<QString> targetTable{};
    std::optional<QStringList> targetPorts{};
};
