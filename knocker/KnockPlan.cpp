/*
 * Turns a text step such as B3 into a job or a reason for skipping it, and later judges what
 * became of a run. The checks in step() go in a fixed order, so the first obstacle found is the
 * one reported. alert() lists a step under the same condition that makes complete() fail, so an
 * incomplete run names at least one step.
 */
#include "knocker/KnockPlan.h"

KnockPlanStep KnockPlan::step(qsizetype index, const QString &address) const
{
    KnockPlanStep planned;
    // An index outside the plan yields neither a job nor a reason, so callers have to stay below
    // size().
    if (index < 0 || index >= m_steps.size())
        return planned;
    const QString &step = m_steps[index];
    planned.step = step;
    if (step.isEmpty()) {
        planned.skipped = QStringLiteral("the step is empty");
        return planned;
    }
    // The plain ASCII range keeps the subtraction further down within 0 to 9; digits of other
    // scripts are refused here.
    const QChar last = step.back();
    if (last < QLatin1Char('0') || last > QLatin1Char('9')) {
        planned.skipped = QStringLiteral("the step has no count");
        return planned;
    }
    if (address.isEmpty()) {
        planned.skipped = QStringLiteral("%1 has no IPv4 address").arg(m_host);
        return planned;
    }
    const qsizetype which = step.startsWith(QLatin1Char('B')) ? 1 : step.startsWith(QLatin1Char('C')) ? 2 : 0;
    // A list that is too short gives an empty text, which then fails as a port number instead of
    // being read out of range.
    const QString port = m_ports.value(which);
    bool ok = false;
    const int number = port.toInt(&ok);
    if (!ok || number < 1 || number > 65535) {
        planned.skipped = QStringLiteral("\"%1\" is not a port number").arg(port);
        return planned;
    }
    // With ports 7000, 8000 and 9000, B3 becomes 3 attempts at 8000.
    planned.job = KnockJob{address, number, last.unicode() - '0'};
    return planned;
}

bool KnockOutcome::complete() const
{
    // An outcome without steps counts as complete, as nothing in it fell short.
    for (const KnockStepReport &report : steps)
        if (!report.skipped.isEmpty() || report.result.failedLocally > 0 || report.result.reachedWire != report.count)
            return false;
    return true;
}

TRVAlert KnockOutcome::alert() const
{
    TRVAlert alert;
    if (complete()) {
        alert.message = QStringLiteral("Done");
        alert.informativeText = QStringLiteral("You should be able to connect to remote server's hidden services.");
        alert.iconName = QStringLiteral("NSComputer");
        return alert;
    }
    QStringList lines;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const KnockStepReport &report = steps[i];
        const QString name = QStringLiteral("Step %1 (%2): ").arg(i + 1).arg(report.step.isEmpty() ? QStringLiteral("?") : report.step);
        // The skip reason goes first, because a skipped step has no attempts to count.
        if (!report.skipped.isEmpty())
            lines << name + QStringLiteral("not sent, ") + report.skipped + '.';
        else if (report.result.failedLocally > 0 || report.result.reachedWire != report.count)
            lines << name + QStringLiteral("%1 of %2 connection attempts sent").arg(report.result.reachedWire).arg(report.count)
                         + (report.result.firstError.isEmpty() ? QStringLiteral(".") : QStringLiteral(", ") + report.result.firstError + '.');
    }
    alert.message = QStringLiteral("The knock sequence was not sent completely");
    alert.informativeText = lines.join('\n') + QStringLiteral("\nThe remote server's hidden services stay closed.");
    alert.iconName = QStringLiteral("NSCaution");
    alert.critical = true;
    return alert;
}
