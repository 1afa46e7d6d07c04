#pragma once
#include "logviewer/TRVExclusion.h"
#include "model/logs/TRVLog.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class DispatchQueue;
class PFLVHelper;
class TRVNationInfo;
class QWidget;
class UserDefaults;
struct LiveRecord;

// What the registry and the live records know of an open view.
class ViewerView {
public:
    enum class Kind { Logs, List, Exclusions, Other };
    virtual ~ViewerView() = default;
    virtual Kind viewKind() const = 0;
    // Whether the view wants the daemon's live records; main thread.
    virtual bool needrealtime() const { return false; }
    // A live record no exclusion hides; main thread, in arrival order.
    virtual void takeLiveRecord(const LiveRecord &) {}
    // The ignore list changed; main thread.
    virtual void exclusionsChanged() {}
};

// A registered view, guarded: a view that is gone is never reached.
struct RegisteredView {
    QString key;
    QPointer<QObject> guard;
    ViewerView *view = nullptr;
    ViewerView *get() const { return guard ? view : nullptr; }
};
using ViewList = QList<RegisteredView>;

// The log viewer's shared state: the daemon client, the tables loaded at
// start, the registries of open windows and views, the ignore list with its
// compiled filters, the statistics period and the queues. Registries and the
// ignore list change on the main thread; the filters and the view list are
// published as whole immutable values, so the thread that delivers live
// records sees either the old state or the new one.
class ViewerContext {
public:
    struct Options {
        QString serviceName = QStringLiteral("tarvoapp.pflogviewer");
        UserDefaults *defaults = nullptr;   // standard defaults when null
        QString bundlePath;                 // the main bundle's when empty
        std::chrono::milliseconds reconnectFirst{1000};
        std::chrono::milliseconds reconnectMax{30000};
    };

    ViewerContext();
    explicit ViewerContext(Options options);
    ~ViewerContext();
    ViewerContext(const ViewerContext &) = delete;
    ViewerContext &operator=(const ViewerContext &) = delete;

    const Options &options() const { return m_options; }
    UserDefaults &userDefaults() const;
    // The viewer's own bundle ("….app").
    QString bundlePath() const;

    // Start-up tables.
    QHash<QString, QString> portNames;
    QHash<qlonglong, QString> userNames;
    // What the log records read: the two tables above and the person
    // accounts.
    const TRVLog::EnvironmentPtr logEnvironment;
    double bootTime = 0;
    double statisticsStartEpoch = 0;
    int statisticsPeriod = 0;

    // Lines the program prints (standard output unless replaced).
    std::function<void(const QString &)> print;

    // Fills the nations list at start-up; set by the statistics windows.
    std::function<void(ViewerContext &)> loadNations;

    // Gone with the context: callbacks that may come late check it.
    std::weak_ptr<void> lifetime() const { return m_lifetime; }

    // Opens the statistics list window of an info {"action", "direction",
    // "name"}; filled by the statistics windows. Empty: the buttons open nothing.
    std::function<QWidget *(ViewerContext &, const QVariantMap &info)> listWindowFactory;

    // openWindows: main thread.
    void registerWindow(const QString &key, QWidget *window);
    QWidget *window(const QString &key) const;
    void removeWindow(const QString &key);
    QStringList windowKeys() const;

    // openViews: changed on the main thread, read anywhere.
    void registerView(const QString &key, QObject *guard, ViewerView *view);
    ViewerView *view(const QString &key) const;
    void removeView(const QString &key);
    std::shared_ptr<const ViewList> views() const;

    // The ignore list (main thread) and its compiled filters (any thread).
    const QList<TRVExclusion> &exclusions() const { return m_exclusions; }
    void addExclusion(const TRVExclusion &exclusion);
    // Removes every entry whose text is one of these.
    void removeExclusionsNamed(const QSet<QString> &texts);
    // Loads the stored list whole, then applies it once.
    void restoreExclusions();
    // Compiles the filters, stores the list, refreshes the open views.
    void applyExclusions();
    std::shared_ptr<const ExclusionFilters> filters() const;

    PFLVHelper &helper();
    // The nations and their lookups; read on the nation queue only, once loaded.
    TRVNationInfo &nationInfo();
    // A drill-down window's key: "logs_" and a number no other one had.
    QString nextDrillDownKey();
    // Switches the daemon's live push on when a registered view wants live
    // records, off otherwise. Main thread.
    void updateRealTimeSending();

    DispatchQueue &reverseQueue();
    DispatchQueue &visualizerTableQueue();
    DispatchQueue &nationInfoQueue();
    // Runs the block as the serial queue on this thread (lookups started
    // here answer on this thread's event loop).
    static void runAsQueue(DispatchQueue &queue, const std::function<void()> &block);

private:
    void publishViews();

    Options m_options;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    QMap<QString, QPointer<QWidget>> m_windows;
    ViewList m_viewList;
    QList<TRVExclusion> m_exclusions;

    mutable std::mutex m_publishMutex;
    std::shared_ptr<const ViewList> m_publishedViews;
    std::shared_ptr<const ExclusionFilters> m_filters;

    std::unique_ptr<PFLVHelper> m_helper;
    std::unique_ptr<TRVNationInfo> m_nationInfo;
    quint64 m_drillDowns = 0;
    std::shared_ptr<DispatchQueue> m_reverseQueue;
    std::shared_ptr<DispatchQueue> m_visualizerQueue;
    std::shared_ptr<DispatchQueue> m_nationQueue;
};

// Seconds since 1970 of the boot ("kern.boottime", whole seconds), 0 when
// it cannot be read.
double readBootTime();
