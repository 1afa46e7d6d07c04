#pragma once
#include <QString>

// One row of a service's ports table: a port text and its name in the port
// names table.
class TRVServicePort {
public:
    QString port;
    QString portname;
};
