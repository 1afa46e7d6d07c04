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
    // connection of its own, printing what fails and going on. True when
    // the file then holds the table and its index in write-ahead-log mode;
    // else the first failure in *failure (a full disk leaves an empty file),
    // and then nothing is printed: the caller tells it.
    bool prepareTables(LogWriteFailure *failure = nullptr) const;
    // Whether the connection's database holds the table and its index in
    // write-ahead-log mode: nothing is missing that prepareTables makes.
    static bool isWhole(sqlite3 *db);

private:
    QString m_path;
};
