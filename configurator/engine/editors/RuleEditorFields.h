#pragma once
#include <QStringList>

// What the rule editor's one-word fields (addresses, arguments, the typed
// user, the redirection address and ports) may hold: no control character,
// since a line break would turn one rule into two PF lines.
bool isRuleFieldText(const QString &text);

// The redirection ports as typed: the pieces between blanks, none empty.
QStringList redirectionPorts(const QString &typed);
