/*
 * Connects the process model to the configurator through small adapters stored in the model's
 * effects, each turning a request from the model into a pane refresh, a file observer, a helper
 * call or a block on the main queue. The adapters hold no state of their own: observers live in
 * the shared list fileObservers(), which one adapter fills and empties by table name. The effects
 * for reading lists are installed first, and the full set adds the rest.
 */
#include "configurator/engine/store/EngineModelEffects.h"

#include "configurator/engine/process/Globals.h"
#include "configurator/engine/process/ViewSeams.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/store/TRVFileObserver.h"
#include "model/state/FirewallModel.h"
#include "model/state/ModelEffects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

namespace {

// The lists pane, when it is the pane right of the sidebar.
class PaneRefresh : public ListChangeObserver {
public:
    void listChanged() override
    {
        if (const auto pane = shownPane().as<TRVListsPane>())
            pane->showSelectedList();
    }
};

class FileObservers : public ListFileWatcher {
public:
    void watchListFile(const QString &tableName, const QString &path) override
    {
        QList<std::shared_ptr<TRVFileObserver>> &observers = fileObservers();
        for (qsizetype i = 0; i < observers.size(); ++i) {
            // A copy of the shared pointer, because removeAt drops the list's own and cancel still
            // needs the observer. The i-- there offsets the loop's step: after index 2 is removed,
            // index 2 is looked at again, now holding the next observer.
            const std::shared_ptr<TRVFileObserver> observer = observers[i];
            if (!observer || observer->tableName != tableName)
                continue;
            if (observer->path == path && observer->isObserving())
                return;
            // The list's file changed or its observer stopped: replace it.
            observers.removeAt(i--);
            observer->cancel();
        }
        // Owned by a shared pointer because startObserving takes a weak one from it. It is
        // appended even if the file is missing and it stays idle; the next call for this table
        // finds it not observing and replaces it.
        auto observer = std::make_shared<TRVFileObserver>();
        observer->path = path;
        observer->tableName = tableName;
        observer->startObserving();
        observers.append(observer);
    }

    void stopWatchingListFile(const QString &tableName) override
    {
        QList<std::shared_ptr<TRVFileObserver>> &observers = fileObservers();
        const auto found = std::find_if(observers.begin(), observers.end(), [&](const auto &observer) {
            return observer && observer->tableName == tableName;
        });
        if (found == observers.end())
            return;
        const std::shared_ptr<TRVFileObserver> observer = *found;
        observers.erase(found);
        observer->cancel();
    }
};

class HelperListJobs : public ListJobRequests {
public:
    void installListJob(const QString &tableName) override
    {
        // Without a proxy the request is dropped, and nothing here tries it again.
        if (const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler))
            helper->moveAndLoadPlistWithTableName(tableName);
    }
    void removeListJob(const QString &tableName) override
    {
        if (const auto helper = helperProxyWithErrorHandler(xpcServiceErrorHandler))
            helper->removeAndUnloadPlistWithTableName(tableName);
    }
};

// The main queue: the process model is changed on the main thread only.
class MainQueue : public ModelThread {
public:
    bool isCurrent() const override
    {
        const QCoreApplication *app = QCoreApplication::instance();
        // Until the application object exists, no thread counts as the model's.
        return app && QThread::currentThread() == app->thread();
    }
    void post(std::function<void()> block) override { DispatchQueue::main().async(std::move(block)); }
};

} // namespace

void installListReading()
{
    ModelEffects &effects = firewallModel().effects;
    effects.listSession = urlSession();
    effects.modelThread = std::make_shared<MainQueue>();
}

void installModelEffects()
{
    installListReading();
    ModelEffects &effects = firewallModel().effects;
    effects.listChanges = std::make_shared<PaneRefresh>();
    effects.listFiles = std::make_shared<FileObservers>();
    effects.listJobs = std::make_shared<HelperListJobs>();
}
