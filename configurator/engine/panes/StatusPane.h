#pragma once
#include "ui/common/AlertPresenter.h"

#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class QObject;
class TRVStatusController;

// The state of a launchd job.
enum class AgentStatus { running = 0, loaded = 1, unloaded = 2 };

// What the status pane checks and says, without its widgets: PF, pflog0,
// the logging daemon, the boot job and the boot files, and the install and
// removal of the boot scripts with the daemon.
class StatusPane {
public:
    // One status line: its text and whether its light is good.
    struct Line {
        QString text;
        bool good = false;
        bool operator==(const Line &) const = default;
    };
    struct BootFiles {
        bool plist = false;
        bool script = false;
    };

    static const QString kBootJobLabel;
    static const QString kHideDockIconKey;
    static const QString kBootScriptsTipKey;
    // Inside the system root.
    static QString bootJobPlistPath();
    static QString bootScriptPath();

    // The process-id column of launchd's job list: "-" loaded, empty
    // unloaded, anything else running (blanks and line ends aside).
    static AgentStatus agentStatus(const QString &reply);
    static QString agentStatusName(AgentStatus status);

    static Line pfLine(bool enabled);
    static Line pflogLine(bool present);
    static Line jobLine(AgentStatus status);
    // Prints the installed version when there is one.
    static Line daemonLine(bool running, const std::optional<QString> &version);
    static Line bootFilesLine(BootFiles files);

    // The checks that read this machine.
    static BootFiles bootFiles();
    static bool pflogPresent();

    // The helper's answers, on the main thread while `context` lives. A
    // failure prints "XPC error: <description>" and answers nothing.
    static void requestPFStatus(QObject *context, std::function<void(bool enabled)> done);
    static void requestBootJobStatus(QObject *context, std::function<void(AgentStatus)> done,
                                     std::function<void()> failed = {});

    // What an install or removal reached, once the helper has carried out
    // every request it was sent.
    struct Outcome {
        bool jobAnswered = false;   // false: an XPC error or no answer in time
        AgentStatus job = AgentStatus::unloaded;
        BootFiles files;
        bool done(bool install) const;
    };
    static std::chrono::milliseconds &waitBeforeBootScripts();   // 1 s
    static std::chrono::milliseconds &answerTimeout();           // 10 s
    // Sends the requests in their order, then asks the job's state (its
    // answer comes after the earlier requests were carried out) and checks
    // the files; `done` runs on the main thread while `context` lives.
    static void changeBootScripts(bool install, const TRVStatusController &controller, QObject *context,
                                  std::function<void(const Outcome &)> done);
    // The alert that tells the user what was reached.
    static TRVAlert bootScriptsAlert(bool install, const Outcome &outcome);
};
