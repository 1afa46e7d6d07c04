#pragma once
#include <QString>
#include <memory>

// What the model asks of the program around it. The program sets each at
// start-up (tests set their own); with nothing set the model does its own
// work and reaches nobody. Setting and reading are safe from any thread.

// "A list changed": a list read its addresses anew.
class ListChangeObserver {
public:
    virtual ~ListChangeObserver() = default;
    virtual void listChanged() = 0;
};

// "Watch this list file": the file of a local list is watched, at most once
// per table.
class ListFileWatcher {
public:
    virtual ~ListFileWatcher() = default;
    // Watches path for the list of the table; nothing happens when it is
    // watched already, and a watch of another file for the table is replaced.
    virtual void watchListFile(const QString &tableName, const QString &path) = 0;
    // Stops the watch of the table's file, if any.
    virtual void stopWatchingListFile(const QString &tableName) = 0;
};

// "Ask the helper to install or remove a list job": the two requests of a
// remote list's update job. Both take a checked PF table name.
class ListJobRequests {
public:
    virtual ~ListJobRequests() = default;
    virtual void installListJob(const QString &tableName) = 0;
    virtual void removeListJob(const QString &tableName) = 0;
};

std::shared_ptr<ListChangeObserver> listChangeObserver();
void setListChangeObserver(std::shared_ptr<ListChangeObserver> observer);
std::shared_ptr<ListFileWatcher> listFileWatcher();
void setListFileWatcher(std::shared_ptr<ListFileWatcher> watcher);
std::shared_ptr<ListJobRequests> listJobRequests();
void setListJobRequests(std::shared_ptr<ListJobRequests> requests);
