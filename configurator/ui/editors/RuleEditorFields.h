#pragma once
#include <QStringList>
#include <QValidator>

// What the rule editor's one-word fields (addresses, arguments, the typed
// user, the redirection address and ports) may hold: no control character,
// since a line break would turn one rule into two PF lines.
bool isRuleFieldText(const QString &text);

class RuleFieldValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

// The redirection ports as typed: the pieces between blanks, none empty.
QStringList redirectionPorts(const QString &typed);
