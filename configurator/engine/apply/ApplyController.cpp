/*
 * Runs the applies and stops of the control strip one at a time and keeps the state the strip
 * draws. Requests go into a queue; serveNext finishes a stop on the spot, while an apply holds
 * m_busy until its answer or time-out reaches finishCurrent, which serves the next one. An apply
 * goes from runApply, perhaps through the remote question, to applyRulesNow and completeApply.
 * Helper and window callbacks that touch the controller go through a weak link to m_self; the
 * spinner and answer timers capture it directly, so the destructor cancels them.
 */
#include "configurator/engine/apply/ApplyController.h"

#include <QVariant>

namespace {
// Accepts a stored bool and nothing else: the number 1 or the text "true", which toBool alone
// would convert, gives false.
bool isTrue(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}
} // namespace

ApplyController::ApplyController(Environment environment, Scheduler &scheduler)
    : m_env(std::move(environment)), m_scheduler(scheduler), m_self(std::make_shared<ApplyController *>(this))
{
}

ApplyController::~ApplyController()
{
    *m_self = nullptr;
    cancelTimers();
}

void ApplyController::notify()
{
    if (changed)
        changed();
}

void ApplyController::cancelTimers()
{
    if (m_spinnerTimer)
        m_scheduler.cancel(m_spinnerTimer);
    if (m_answerTimer)
        m_scheduler.cancel(m_answerTimer);
    m_spinnerTimer = m_answerTimer = 0;
}

void ApplyController::clickSegment(int segment)
{
    if (segment == 0)
        stopPF();
    else if (segment == 1)
        applyRules(true);
    else if (segment == 2)
        applyRules(false);
}

void ApplyController::applyRules(bool flushStates)
{
    m_display.controlEnabled = false;
    notify();
    enqueue({false, flushStates});
}

void ApplyController::stopPF()
{
    enqueue({true, false});
}

void ApplyController::enqueue(Request request)
{
    m_queue.push_back(request);
    if (!m_busy)
        serveNext();
}

void ApplyController::serveNext()
{
    // With a stop and then an apply queued, the first pass runs the stop and clears m_busy; the
    // second starts the apply, which normally leaves m_busy set and so ends the loop until
    // finishCurrent calls back in.
    while (!m_busy && !m_queue.empty()) {
        const Request request = m_queue.front();
        m_queue.pop_front();
        m_busy = true;
        if (!request.stop) {
            runApply(request.flush);
            continue;
        }
        m_display.console = QStringLiteral("Stopping PF...");
        m_display.applyImage = applyImage();
        notify();
        if (m_env.helper)
            m_env.helper->disablePF();
        if (m_env.window)
            m_env.window->reloadBrowserIfShown();
        // The queue moves on without waiting for this answer; "Stopping PF..." stays until the
        // answer or a later request replaces it.
        refreshPFStatus();
        m_busy = false;
    }
}

void ApplyController::runApply(bool flush)
{
    m_applying = true;
    m_display.controlEnabled = false;
    // Cleared at the start rather than on the answer: an edit made during the apply sets it again,
    // and a loaded answer then still shows the update as needed.
    m_display.updateNeeded = false;
    m_display.applyImage = applyImage();
    m_display.console = m_display.enabled ? QStringLiteral("Updating PF rules...") : QStringLiteral("Starting PF...");
    notify();
    if (m_env.window)
        m_env.window->clearSidebarErrors();

    const bool doNotAsk = m_env.defaults && isTrue(m_env.defaults->read(QStringLiteral("doNotAskForRemoteSecurity")));
    if (doNotAsk || !m_env.window) {
        applyRulesNow(flush);
        completeApply();
        return;
    }
    const std::weak_ptr<ApplyController *> weak = m_self;
    m_env.window->askRemoteControl([weak, flush](bool remote, bool suppress) {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        ApplyController &c = **self;
        if (c.m_env.defaults) {
            if (suppress)
                c.m_env.defaults->write(QStringLiteral("doNotAskForRemoteSecurity"), true);
            // applyRulesNow reads the choice back from the defaults, so it has to be written
            // first.
            c.m_env.defaults->write(QStringLiteral("useRemoteSecurity"), remote);
        }
        c.applyRulesNow(flush);
        c.completeApply();
    });
}

void ApplyController::applyRulesNow(bool flush)
{
    // Both timers are armed before load runs, because an answer that arrives within that call
    // cancels them through stopSpinner. An answer inside one second means the spinner does not
    // appear.
    if (m_spinnerTimer)
        m_scheduler.cancel(m_spinnerTimer);
    m_spinnerTimer = m_scheduler.after(kSpinnerDelay, [this] {
        m_spinnerTimer = 0;
        startSpinner();
    });
    if (m_answerTimer)
        m_scheduler.cancel(m_answerTimer);
    m_answerTimer = m_scheduler.after(kAnswerTimeout, [this] {
        m_answerTimer = 0;
        answerTimedOut();
    });

    // If apply 1 times out and apply 2 starts, m_awaitedApply is 2, so a late answer numbered 1
    // does not match and cannot end apply 2.
    const quint64 apply = ++m_lastApply;
    m_awaitedApply = apply;
    // Shares ownership of the helper and holds the controller weakly, since a delayed run is not
    // among the timers cancelTimers stops. Without a helper no answer comes, and the answer timer
    // ends the apply.
    auto load = [helper = m_env.helper, flush, weak = std::weak_ptr<ApplyController *>(m_self), apply] {
        if (!helper)
            return;
        if (flush)
            helper->flushAllStates();
        helper->applyRuleset([weak, apply](const ApplyOutcome &outcome) {
            if (const auto self = weak.lock(); self && *self)
                (*self)->answered(apply, outcome);
        });
        helper->sendLogNotificationPorts();
    };
    const bool remote = m_env.defaults && isTrue(m_env.defaults->read(QStringLiteral("useRemoteSecurity")));
    if (remote) {
        m_scheduler.after(kRemoteDelay, load);
        if (m_env.window)
            m_env.window->startRemoteCountdown();
    } else {
        load();
    }
    if (m_env.window)
        m_env.window->reloadBrowserIfShown();
    if (m_env.helper)
        m_env.helper->postManagedPorts();
}

// Asks for the save without waiting for the ruleset's answer, so the request does not depend on
// the rules loading; with the remote delay it even goes out before the rules.
void ApplyController::completeApply()
{
    if (!m_env.helper)
        return;
    // The file observers are told once the helper saved.
    m_env.helper->saveConfiguration([helper = m_env.helper] { helper->postReloadFileObserver(); });
}

void ApplyController::refreshPFStatus()
{
    if (!m_env.helper)
        return;
    m_env.helper->askPFStatus([weak = std::weak_ptr<ApplyController *>(m_self)](bool enabled) {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        ApplyController &c = **self;
        c.setPFStatus(enabled);
        if (c.m_env.window)
            c.m_env.window->showStatusBesideStrip(enabled);
    });
}

void ApplyController::finishCurrent()
{
    // stopSpinner can be called from outside; without this check, a call while a stop is being
    // served would clear m_busy and start the next request early.
    if (!m_applying)
        return;
    m_applying = false;
    m_busy = false;
    serveNext();
}

void ApplyController::startSpinner()
{
    m_display.console = QStringLiteral("Updating PF rules... please wait...");
    m_display.spinnerVisible = true;
    notify();
}

void ApplyController::stopSpinner()
{
    cancelTimers();
    m_display.controlEnabled = true;
    m_display.spinnerVisible = false;
    notify();
    // Comes last because it may start the next apply, which locks the control and arms new timers;
    // the lines above would undo that.
    finishCurrent();
}

void ApplyController::answered(quint64 apply, const ApplyOutcome &outcome)
{
    // An answer after its time-out still updates what is shown but ends
    // nothing: the strip may be serving another request by then.
    const bool awaited = apply == m_awaitedApply;
    if (awaited) {
        m_awaitedApply = 0;
        m_lastOutcome = outcome;
    }
    if (outcome.result == ApplyOutcome::Result::notSent) {
        if (awaited)
            stopSpinner();
        showOutcome(outcome);
        return;
    }
    // Shown before the strip is freed; otherwise "PF Enabled" could overwrite the console text of
    // the queued request that stopSpinner starts.
    showOutcome(outcome);
    if (awaited)
        stopSpinner();
}

void ApplyController::showOutcome(const ApplyOutcome &outcome)
{
    switch (outcome.result) {
    case ApplyOutcome::Result::loaded:
        setPFStatus(true);
        if (m_env.window) {
            m_env.window->showStatusBesideStrip(true);
            if (!outcome.warnings.isEmpty())
                m_env.window->showLeftOutSettings(outcome.warnings);
        }
        break;
    case ApplyOutcome::Result::rejected:
        showPFError();
        if (m_env.window) {
            m_env.window->showErrorBesideStrip();
            m_env.window->showRuleError(outcome);
        }
        break;
    case ApplyOutcome::Result::notSent:
        showPFError();
        if (m_env.window)
            m_env.window->showErrorBesideStrip();
        break;
    case ApplyOutcome::Result::timedOut:
        showPFError();
        break;
    }
}

void ApplyController::answerTimedOut()
{
    // The helper never answered: free the strip and say so; a late answer
    // still updates what is shown.
    if (m_spinnerTimer)
        m_scheduler.cancel(m_spinnerTimer);
    m_spinnerTimer = 0;
    m_display.controlEnabled = true;
    m_display.spinnerVisible = false;
    notify();
    ApplyOutcome timedOut;
    timedOut.result = ApplyOutcome::Result::timedOut;
    if (m_awaitedApply)
        m_lastOutcome = timedOut;
    m_awaitedApply = 0;
    showOutcome(timedOut);
    finishCurrent();
}

// An enabled report with updateNeeded set shows the partial mark. A disabled one shows PF as off
// but keeps the flag, so the apply image stays playBlue.
void ApplyController::setPFStatus(bool enabled)
{
    m_display.enabled = enabled;
    m_display.consoleVisible = true;
    m_display.stopEnabled = enabled;
    m_display.statusImage = enabled ? QStringLiteral("NSStatusAvailable") : QStringLiteral("action_block");
    m_display.console = enabled ? QStringLiteral("PF Enabled") : QStringLiteral("PF Disabled");
    if (enabled && m_display.updateNeeded) {
        m_display.statusImage = QStringLiteral("NSStatusPartiallyAvailable");
        m_display.console = QStringLiteral("PF Enabled (runtime rules update needed)");
    }
    m_display.applyImage = applyImage();
    notify();
}

QString ApplyController::applyImage() const
{
    return m_display.updateNeeded ? QStringLiteral("playBlue") : QStringLiteral("playTemplate");
}

// Leaves enabled and stopEnabled as last reported, so after an error a running PF can still be
// stopped.
void ApplyController::showPFError()
{
    m_display.statusImage = QStringLiteral("tarvoerror2");
    m_display.console = QStringLiteral("PF Error!");
    notify();
}

void ApplyController::tarvoNeedsUpdate()
{
    if (!m_display.enabled)
        return;
    m_display.updateNeeded = true;
    m_display.statusImage = QStringLiteral("NSStatusPartiallyAvailable");
    m_display.console = QStringLiteral("PF Enabled (runtime rules update needed)");
    m_display.applyImage = QStringLiteral("playBlue");
    notify();
    if (m_env.window)
        m_env.window->offerUpdateTip();
}
