#pragma once
// What PF would refuse in a rule as it is written, or would take for
// another rule: asked before a rule is added or written to a ruleset.
#include <QString>
#include <QStringList>

class TRVRule;

// Why PF takes no redirection to these ports: one port or one range "a:b"
// (or "a:*"), by number or service name; empty when it does, and for none.
QString redirectPortsProblem(const QStringList &ports);

// Why the rule cannot be written as its text stands (a redirection to
// several ports or to no address, a dummynet rule before its pipe is
// chosen); empty when it can.
QString ruleWriteProblem(const TRVRule &rule);
