#pragma once
#include <QValidator>

// The purge pane's number field: empty, or a whole number of days or months
// from 1 to 366 (at most four characters, a leading "+" allowed).
class TRVPurgeLogTimeFormatter : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};
