#pragma once
// How GoogleTest shows Qt values in a failure: as text, not as the bytes of
// the object or a list of code units. The build puts this before every file
// of every test program (see where GoogleTest is found), so each assertion
// on a Qt value reads the same without an include of its own.
#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest-printers.h>

#include <ostream>
#include <string>

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << ::testing::PrintToString(bytes.toStdString());
}

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << ::testing::PrintToString(text.toStdString());
}

inline void PrintTo(QChar c, std::ostream *os)
{
    *os << ::testing::PrintToString(QString(c).toStdString());
}

inline void PrintTo(const QUrl &url, std::ostream *os)
{
    *os << "QUrl(" << ::testing::PrintToString(url.toString().toStdString()) << ')';
}

inline void PrintTo(const QDateTime &time, std::ostream *os)
{
    *os << (time.isValid() ? time.toString(Qt::ISODateWithMs).toStdString() : std::string("invalid QDateTime"));
}

// A variant with its type, as Qt's own debug stream writes it (maps and lists
// included).
inline void PrintTo(const QVariant &value, std::ostream *os)
{
    QString text;
    QDebug(&text).nospace() << value;
    *os << text.toStdString();
}

// Keys with their values: as a container GoogleTest would list the values
// alone.
template <typename Map>
void printQtMap(const Map &map, std::ostream *os)
{
    *os << '{';
    const char *separator = "";
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        *os << separator << ::testing::PrintToString(it.key()) << ": " << ::testing::PrintToString(it.value());
        separator = ", ";
    }
    *os << '}';
}

template <typename K, typename V>
void PrintTo(const QMap<K, V> &map, std::ostream *os)
{
    printQtMap(map, os);
}

template <typename K, typename V>
void PrintTo(const QHash<K, V> &hash, std::ostream *os)
{
    printQtMap(hash, os);
}
