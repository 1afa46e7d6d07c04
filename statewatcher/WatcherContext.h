#pragma once
#include "statewatcher/TRVState.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class DispatchQueue;
class UserDefaults;

namespace statewatcher {

class XPCHelper;

// The watcher's process-wide objects: the helper client, the registry of
// open views, the three queues, the port names and the settings store.
// Tests make one each, with their own service and defaults.
class WatcherContext {
public:
    struct Options {
        QString serviceName = QStringLiteral("tarvoapp.pf.helper.tarvomonitor");
        UserDefaults *defaults = nullptr;   // the standard defaults when null
        QString bundlePath;                 // the main bundle's when empty
        std::chrono::milliseconds reverseTimeout{2000};
        // A states request unanswered this long counts as failed; failed
        // requests are retried after waits that double up to the same limit.
        std::chrono::milliseconds replyTimeout{30000};
        std::chrono::milliseconds maxRetryDelay{30000};
        ReverseEnvironment::Factory makeQuery;   // the system resolver when empty
    };

    WatcherContext();
    explicit WatcherContext(Options options);
    ~WatcherContext();
    WatcherContext(const WatcherContext &) = delete;
    WatcherContext &operator=(const WatcherContext &) = delete;

    const Options &options() const { return m_options; }
    UserDefaults &userDefaults() const;
    QString bundlePath() const;

    // Lines the watcher prints; standard output unless replaced. Any thread.
    void print(const QString &line) const;
    void setPrinter(std::function<void(const QString &)> printer);

    PortNames portNames;

    // openViews: main thread.
    void registerView(const QString &key, QObject *view);
    QObject *view(const QString &key) const;

    XPCHelper &xpcHelper();
    // For work that may outlive the context.
    std::shared_ptr<XPCHelper> sharedXPCHelper() const { return m_xpcHelper; }
    const std::shared_ptr<DispatchQueue> &statesQueue() const { return m_statesQueue; }
    const std::shared_ptr<DispatchQueue> &pfUpdateQueue() const { return m_pfUpdateQueue; }
    const std::shared_ptr<DispatchQueue> &reverseQueue() const { return m_reverseQueue; }

private:
    Options m_options;
    std::shared_ptr<std::function<void(const QString &)>> m_printer;
    QMap<QString, QPointer<QObject>> m_openViews;
    std::shared_ptr<XPCHelper> m_xpcHelper;
    std::shared_ptr<DispatchQueue> m_statesQueue;
    std::shared_ptr<DispatchQueue> m_pfUpdateQueue;
    std::shared_ptr<DispatchQueue> m_reverseQueue;
};

// The port-name table of the bundle's "ports.plist": port text to service
// name; empty when the file is missing or is not a table of texts.
PortNames loadPortNames(const QString &path);

} // namespace statewatcher
