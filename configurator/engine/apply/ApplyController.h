#pragma once
#include "configurator/engine/process/Scheduler.h"
#include "configurator/engine/apply/ApplyOutcome.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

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

    // What an apply asks of the helper and of the other programs.
    class HelperRequests {
    public:
        virtual ~HelperRequests() = default;
        virtual void flushAllStates() = 0;
        // Renders and sends the ruleset; `done` must run once, on the
        // controller's thread, with what became of it.
        virtual void applyRuleset(ApplyDone done) = 0;
        virtual void disablePF() = 0;
        // Asks for the PF status; `answer` runs on the controller's thread
        // (never, when the helper cannot be reached).
        virtual void askPFStatus(std::function<void(bool enabled)> answer) = 0;
        virtual void sendLogNotificationPorts() = 0;
        virtual void postManagedPorts() = 0;
        // Saves the configuration; `saved` runs once the helper saved it (a
        // save that does not happen is told to the user there).
        virtual void saveConfiguration(std::function<void()> saved) = 0;
        virtual void postReloadFileObserver() = 0;
    };

    // The window's part: the question before an apply, the countdown, the
    // marks and alerts of an answer, and what is shown beside the strip.
    class WindowPart {
    public:
        virtual ~WindowPart() = default;
        // Opens the question without waiting; `answer` (remote chosen,
        // suppression ticked) runs when it closes.
        virtual void askRemoteControl(std::function<void(bool remote, bool suppress)> answer) = 0;
        virtual void startRemoteCountdown() = 0;
        virtual void clearSidebarErrors() = 0;
        virtual void reloadBrowserIfShown() = 0;
        virtual void offerUpdateTip() = 0;
        virtual void showStatusBesideStrip(bool enabled) = 0;
        virtual void showErrorBesideStrip() = 0;
        // The rejected line marked and its alert.
        virtual void showRuleError(const ApplyOutcome &rejected) = 0;
        // The settings a loaded ruleset left out.
        virtual void showLeftOutSettings(const QStringList &warnings) = 0;
    };

    // The user defaults the remote-control question reads and writes.
    class Defaults {
    public:
        virtual ~Defaults() = default;
        virtual QVariant read(const QString &key) const = 0;
        virtual void write(const QString &key, const QVariant &value) = 0;
    };

    // The outside world, composed by the program (and by tests); a part
    // left empty is simply not asked.
    struct Environment {
        std::shared_ptr<HelperRequests> helper;
        std::shared_ptr<WindowPart> window;
        std::shared_ptr<Defaults> defaults;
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
    void startSpinner();
    // Ends the current apply: the spinner goes, the control is free again.
    void stopSpinner();
    // Shows the outcome of an apply this strip did not start (the block
    // list's); it ends none of the strip's own requests.
    void showOutcome(const ApplyOutcome &outcome);
    // The outcome of the last apply this strip started, once known (a
    // time-out included).
    const std::optional<ApplyOutcome> &lastOutcome() const { return m_lastOutcome; }
    // The model changed since the rules were applied.
    void tarvoNeedsUpdate();
    // Asks the helper for the status; the answer goes to setPFStatus and
    // beside the strip.
    void refreshPFStatus();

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
    void answered(quint64 apply, const ApplyOutcome &outcome);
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
    // Every apply is numbered; only the answer to the one awaited ends it
    // (0: none awaited, so a late answer after a time-out ends nothing).
    quint64 m_lastApply = 0;
    quint64 m_awaitedApply = 0;
    std::optional<ApplyOutcome> m_lastOutcome;
    // Guards callbacks that outlive the controller.
    std::shared_ptr<ApplyController *> m_self;
};
