#pragma once
// Records shaped like the entries of a large reply (a state or port
// listing): five keys each, two of them distinct texts, shared by the
// property-list and XPC benchmarks.
#include <QString>
#include <QVariant>

inline QVariantList replyRecords(int count)
{
    QVariantList list;
    list.reserve(count);
    for (int n = 0; n < count; ++n)
        list.append(QVariantMap{{"identifier", QStringLiteral("entry-%1").arg(n)},
                                {"address", QStringLiteral("10.%1.%2.%3").arg(n >> 16).arg((n >> 8) & 255).arg(n & 255)},
                                {"enabled", n % 2 == 0},
                                {"hits", qlonglong(n) * 7},
                                {"comment", n % 5 ? QStringLiteral("seen") : QStringLiteral("seen twice")}});
    return list;
}
