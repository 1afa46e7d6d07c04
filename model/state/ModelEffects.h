#pragma once
#include <QString>
#include <functional>
#include <memory>

class URLSession;

// The requests a model makes of the program around it.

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

// "Run this on the model's thread": a list's entries read on another thread
// (a download, a decode on a serial queue) are set on the one thread that
// changes the model.
class ModelThread {
public:
    virtual ~ModelThread() = default;
    // Whether the caller is on the model's thread.
    virtual bool isCurrent() const = 0;
    // Runs the block there, later.
    virtual void post(std::function<void()> block) = 0;
};

// What a model asks of the program around it: the program that owns a model
// sets them on it (tests set their own). An empty one reaches nobody; the
// model then does its own work alone.
struct ModelEffects {
    std::shared_ptr<ListChangeObserver> listChanges;
    std::shared_ptr<ListFileWatcher> listFiles;
    std::shared_ptr<ListJobRequests> listJobs;
    // The session remote lists download with; without one a remote list
    // fetches nothing and says so in the system log.
    std::shared_ptr<URLSession> listSession;
    // Where entries read elsewhere are handed over; without one the model
    // belongs to the thread that reads it, and entries are set at once.
    std::shared_ptr<ModelThread> modelThread;
};
