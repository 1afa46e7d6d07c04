#pragma once
#include <QByteArray>
#include <QString>
#include <sys/types.h>

class systemtools {
public:
    // The process's executable path, or "/" when it cannot be read.
    QString infoprocess(pid_t pid) const;
    // The text's UTF-8 bytes, at most 4095 of them, never splitting a
    // character.
    QByteArray copynsstring(const QString &text) const;
};
