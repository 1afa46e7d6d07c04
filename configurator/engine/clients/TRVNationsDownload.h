#pragma once
#include "configurator/engine/process/WindowSlot.h"
#include "configurator/engine/clients/TRVDownloadTask.h"
#include "model/NationsDatabase.h"

#include <QList>
#include <QString>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>

class DispatchQueue;

// The nations database update behind the download sheet: the five registry
// downloads side by side, each file parsed as it comes in, and once all five
// are in the database built, staged for the helper, installed by it and the
// nations list replaced. Runs on the main queue except where noted.
class TRVNationsDownload : public std::enable_shared_from_this<TRVNationsDownload> {
public:
    // What the sheet shows. Called on the main queue.
    class View {
    public:
        virtual ~View() = default;
        // A fraction 0-1, or below 0 while the length is unknown.
        virtual void setProgress(int registry, double fraction) = 0;
        virtual void setLabel(int registry, const QString &text) = 0;
        virtual void setStatestr(const QString &text) = 0;
        // The build is over: the outcome line, and whether the database was
        // installed (the sheet then closes) or not (it stays for Cancel).
        virtual void buildEnded(const QString &outcome, bool installed) = 0;
    };

    // A sheet's update, not yet started.
    static std::shared_ptr<TRVNationsDownload> make(View *view);
    ~TRVNationsDownload();
    TRVNationsDownload(const TRVNationsDownload &) = delete;
    TRVNationsDownload &operator=(const TRVNationsDownload &) = delete;

    // The sheet is going away.
    void detachView() { m_view = nullptr; }

    // Reads the five addresses here, then from a background queue creates
    // the downloads, in registry order, on "appendTasks".
    void startDownloads();
    // On "appendTasks": one download, kept in `tasks` (nothing after a cancel).
    void appendTask(const QUrl &url, int registry);

    // A download finished: parse its file, or report its failure; build
    // when the five registries are in. Nothing happens after a cancel.
    void whoisDownloaded(const TRVDownloadNotice &notice);
    void parseDelegatedFile(int registry, const QString &path);
    void buildNationsDatabase();
    // Stops every download; nothing is parsed afterwards.
    void cancelUpdate();

    bool isCancelled() const;
    // The downloads made so far, in creation order.
    QList<TRVDownloadTask::Ptr> tasks() const;
    // Builds run.
    int builds() const { return m_builds; }
    const NationsWorld &world() const { return m_world; }

    // How long the outcome line stays after an installed build (3 s).
    static std::chrono::milliseconds &outcomeClearDelay();

    // Set as each registry is in and parsed; back to false for the build.
    std::array<bool, 5> done{};

private:
    explicit TRVNationsDownload(View *view);
    void progress(int registry, qint64 received, qint64 dataLength);
    void downloadFailed(int registry, const QString &error);
    void deleteDownloads();
    void removeTemporaryFolder();
    // The helper's install is over: the outcome line, or why the database
    // was not installed.
    void installEnded(const QString &outcome, const QString &problem);

public:
    // The private folder of the downloads, made when first asked for; empty
    // when it is refused.
    QString downloadFolder(QString *error = nullptr);

private:

    View *m_view = nullptr;
    NationsWorld m_world;
    QString m_folder;
    bool m_folderIsTemporary = false;
    int m_builds = 0;
    std::shared_ptr<DispatchQueue> m_appendTasks;
    mutable std::mutex m_tasksLock;
    QList<TRVDownloadTask::Ptr> m_tasks;
    bool m_cancelled = false;
};

// The nations download sheet hands its update out here, so the downloads
// reach only the sheet in nationsDownloadSheet().
class TRVNationsDownloadHolder {
public:
    virtual ~TRVNationsDownloadHolder() = default;
    virtual std::shared_ptr<TRVNationsDownload> nationsDownload() const = 0;
};

// The latest nations download sheet, while the window that shows it keeps it.
WindowSlot<TRVNationsDownloadHolder> &nationsDownloadSheet();
