#pragma once
#include "configurator/engine/process/Scheduler.h"
#include "configurator/engine/mainwindow/TRVSection.h"
#include "model/LogNotificationPorts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The main window's decisions that need no widget.

// The sidebar rows a pfctl error marks: the section of the anchor file the
// error names, else of the failing rule; none when neither tells.
// `optionRuleLines` are the lines of the Option Rules containers.
std::optional<SectionType> sectionForPfError(const QString &anchorFile, const QString &rule,
                                             const QStringList &optionRuleLines = {});

// The status box.
struct PFStatusTexts {
    QString image;
    QString title;
    QString text;
};
PFStatusTexts pfStatusTexts(bool enabled);

// The port lists of the inbound, then the hidden containers that have a
// service.
QList<QStringList> managedServicePortTexts();
// Posts "tarvoManagedPorts" and prints how many ports went out.
void postManagedPorts();

// The remote-control countdown: 60 seconds after start, PF is switched off
// unless the sheet was dismissed. A new start first cancels the old one.
class CountdownModel {
public:
    enum class State { idle, running, dismissed, expired };
    static constexpr int kSeconds = 60;

    explicit CountdownModel(Scheduler &scheduler) : m_scheduler(scheduler) {}
    ~CountdownModel();

    // What expiry does (disablePF through the helper unless replaced).
    std::function<void()> disablePF;
    // Told after every change (to redraw the sheet).
    std::function<void()> changed;

    void start();
    void dismiss();
    State state() const { return m_state; }
    int remainingSeconds() const { return m_remaining; }

    // Timer actions.
    void decreaseCounter();
    void timeoutCounter();

private:
    void stopTimers();
    void notify();

    Scheduler &m_scheduler;
    State m_state = State::idle;
    int m_remaining = 0;
    Scheduler::Id m_securityTimer = 0;
    Scheduler::Id m_secondsTimer = 0;
};

// The default expiry: disablePF to the helper, errors printed.
void sendDisablePFForCountdown();
