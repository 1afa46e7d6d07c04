#pragma once
#include "Scheduler.h"

#include <QString>
#include <deque>
#include <functional>

// The control strip's logic: applies and stops in request order, the remote
// decision, the spinner and what the strip shows. The view draws `display`
// after every `changed`.
class ApplyController {
public:
    // What the strip shows.
    struct Display {
        bool enabled = false;          // PF enabled as last reported
        bool controlEnabled = true;    // the segmented control
        bool stopEnabled = false;      // segment 0
        bool spinnerVisible = false;
        bool consoleVisible = true;
        QString console;
        QString statusImage = QStringLiteral("action_block");
        QString applyImage = QStringLiteral("playTemplate"); // segment 2
        // Edits made while PF was enabled that no apply has sent yet; a
        // stop or a status report does not make them applied.
        bool updateNeeded = false;
    };

    // The outside world, set by the view (and by tests).
    struct Environment {
        std::function<void()> requestFlushAllStates;
        std::function<void()> buildRuleset;            // with apply
        std::function<void()> sendLogNotificationPorts;
        std::function<void()> reloadBrowserIfShown;
        std::function<void()> postManagedPorts;
        // Saves the configuration; calls back when the helper answered.
        std::function<void(std::function<void()> saved)> saveConfiguration;
        std::function<void()> postReloadFileObserver;
        std::function<void()> startRemoteCountdown;
        std::function<void()> clearSidebarErrors;
        // Opens the question without waiting; `answer` (remote chosen,
        // suppression ticked) runs when it closes.
        std::function<void(std::function<void(bool remote, bool suppress)> answer)> askRemoteControl;
        std::function<void()> disablePF;
        std::function<void()> refreshPFStatus;
        std::function<void()> offerUpdateTip;
        // User defaults.
        std::function<QVariant(const QString &)> readDefault;
        std::function<void(const QString &, const QVariant &)> writeDefault;
    };

    static constexpr auto kSpinnerDelay = std::chrono::seconds(1);
    static constexpr auto kRemoteDelay = std::chrono::seconds(1);
    // An apply whose answer never comes stops blocking the strip after this;
    // its answer, when it comes late, is taken for no other request.
    static constexpr auto kAnswerTimeout = std::chrono::seconds(60);

    ApplyController(Environment environment, Scheduler &scheduler);
    ~ApplyController();

    const Display &display() const { return m_display; }
    std::function<void()> changed;

    // Segments: 0 stops, 1 applies and flushes, 2 applies.
    void clickSegment(int segment);
    void applyRules(bool flushStates);
    void stopPF();

    // From the engine and the helper.
    void setPFStatus(bool enabled);
    void showPFError();
    void stopSpinner();
    void startSpinner();
    // "tarvoNeedsUpdate".
    void tarvoNeedsUpdate();
    // Asks the helper for the status (the answer comes through setPFStatus).
    void refreshPFStatus()
    {
        if (m_env.refreshPFStatus)
            m_env.refreshPFStatus();
    }

    // Requests waiting behind the current one.
    size_t pendingRequests() const { return m_queue.size(); }
    bool busy() const { return m_busy; }

private:
    struct Request {
        bool stop = false;
        bool flush = false;
    };
    void enqueue(Request request);
    void serveNext();
    void runApply(bool flush);
    void applyRulesNow(bool flush);
    void completeApply();
    void finishCurrent();
    void answerTimedOut();
    void cancelTimers();
    void notify();
    QString applyImage() const;

    Environment m_env;
    Scheduler &m_scheduler;
    Display m_display;
    std::deque<Request> m_queue;
    bool m_busy = false;
    bool m_applying = false;
    Scheduler::Id m_spinnerTimer = 0;
    Scheduler::Id m_answerTimer = 0;
    // Answers still to come for applies the time-out gave up on.
    size_t m_owedAnswers = 0;
    // Guards callbacks that outlive the controller.
    std::shared_ptr<ApplyController *> m_self;
};
