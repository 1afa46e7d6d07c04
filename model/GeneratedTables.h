#pragma once
#include <QString>

// The PF tables the ruleset generator names itself, beside those of the
// groups, lists and nations. A group or list must not take one of these
// names, so the generator and the name checks share them.
inline const QString kBruteforceTableName = QStringLiteral("bruteforce");
inline const QString kNatLanInterfacesTableName = QStringLiteral("NatLanInterfaces");
inline const QString kKnockAuthorizedTableName = QStringLiteral("authorized_ips");
inline const QString kKnockBlockedTableName = QStringLiteral("blocked_ips");

// The table of the clients that made the first `step` knocks ("pk1", ...).
QString knockStepTableName(qsizetype step);

// Whether the generator writes a table of this name (any knock step
// counts, whatever the sequence's length today).
bool isGeneratedTableName(const QString &name);
