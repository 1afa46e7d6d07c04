#pragma once
#include <QString>

// One knock step as a row of the sequence table: the step text ("B3") and
// what it does ("Knock port B for 3 times"). The knocking client shows its
// steps with the same class.
class TRVPKTask {
public:
    QString value;
    QString label;

    TRVPKTask() = default;
    explicit TRVPKTask(const QString &step);
};
