#pragma once
#include "knocker/Knock.h"
#include "ui/common/AlertPresenter.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One connection burst to hand to the knock queue.
struct KnockJob {
    QString address;
    int port = 0;
    int count = 0;
};

// A step of a run: its job, or why it cannot be knocked.
struct KnockPlanStep {
    QString step;
    std::optional<KnockJob> job;
    QString skipped;
};

// The steps, host and ports captured when Knock is pressed; edits made
// during the run do not reach it.
class KnockPlan {
public:
    KnockPlan(QStringList steps, QStringList ports, QString host)
        : m_steps(std::move(steps)), m_ports(std::move(ports)), m_host(std::move(host))
    {
    }

    qsizetype size() const { return m_steps.size(); }
    const QString &host() const { return m_host; }
    // Step `index` given what the host lookup answered (empty: no address).
    // B and C pick the second and third port, any other letter the first;
    // the count is the step's last character.
    KnockPlanStep step(qsizetype index, const QString &address) const;

private:
    QStringList m_steps;
    QStringList m_ports;
    QString m_host;
};

// What became of one step.
struct KnockStepReport {
    QString step;
    QString skipped;         // why it was not handed over; empty when it was
    int count = 0;           // the attempts it asked for
    KnockResult result;      // what its attempts did
};

// What a run did, step by step, in order.
struct KnockOutcome {
    std::vector<KnockStepReport> steps;

    // Every step handed over and every attempt on the wire.
    bool complete() const;
    // "Done" when complete; otherwise the steps not fully sent and why.
    TRVAlert alert() const;
};
