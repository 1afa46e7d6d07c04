#pragma once
#include "model/store/ConfigurationView.h"
#include "platform/foundation/FileEvents.h"

#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

class DispatchQueue;
class FileEventSource;

namespace menulet {

class XPCHelper;

// What the helper is asked after a batch of events on a watched file.
enum class ListFileAction { None, Refill, Empty };
ListFileAction listFileAction(FileEvents events, bool followedNewFile);

// Watches one list file on its own queue and has the helper refill or empty
// the list's PF table.
class TRVFileObserverMenulet {
public:
    TRVFileObserverMenulet(FollowedListFile list, XPCHelper &helper);
    ~TRVFileObserverMenulet();
    TRVFileObserverMenulet(const TRVFileObserverMenulet &) = delete;
    TRVFileObserverMenulet &operator=(const TRVFileObserverMenulet &) = delete;

    // False, with a line printed, when the file cannot be opened or watched.
    bool startObserving();
    void fileChanged(FileEvents events, bool followedNewFile);
    const FollowedListFile &list() const { return m_list; }

private:
    const FollowedListFile m_list;
    XPCHelper &m_helper;
    std::shared_ptr<DispatchQueue> m_readFileQueue;
    std::unique_ptr<FileEventSource> m_source;
};

// The configuration reader and the running observers it starts. Every run
// replaces all observers; runs are serialised, so the start-up run and one
// asked for by the configurator never overlap.
class TVConfigurationMenulet {
public:
    explicit TVConfigurationMenulet(XPCHelper &helper, QString configurationPath = QString());
    ~TVConfigurationMenulet();

    // False (the running observers stay) when the file is missing or cannot
    // be read.
    bool startListObservers();
    QList<FollowedListFile> observedLists() const;

private:
    XPCHelper &m_helper;
    const QString m_configurationPath;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<TRVFileObserverMenulet>> m_observers;
};

} // namespace menulet
