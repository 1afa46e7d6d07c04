#pragma once
#include <QValidator>

// Keeps a text field to a TCP/UDP port number while the user types: the
// empty text, or at most five characters of an optionally signed decimal
// integer below 65536. The users of the field check the final value.
class TRVTCPPortsNumberFormatter : public QValidator {
public:
    explicit TRVTCPPortsNumberFormatter(QObject *parent = nullptr) : QValidator(parent) {}

    static bool isPartialStringValid(const QString &text);
    State validate(QString &input, int &position) const override;
};
