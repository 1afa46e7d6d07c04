#pragma once
#include "LogDatabase.h"

#include <QString>

// The log table: its schema and its preparation at every start.
class TVSQLite {
public:
    static const char *const createtable;
    // Keeps range queries, the oldest and newest dates and the purge off
    // full-table scans.
    static const char *const createEpochIndex;

    explicit TVSQLite(QString path = logDatabasePath()) : m_path(std::move(path)) {}

    QString path() const { return m_path; }

    // Runs the schema, the six settings and the index on a short-lived
    // connection of its own, printing what fails and going on.
    void prepareTables() const;

private:
    QString m_path;
};
