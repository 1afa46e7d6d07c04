// The knocking view's logic without widgets: the Knock rule, the settings and
// rows a key gives, the plan of a run and the alert of its outcome.
#include "knocker/KnockPlan.h"
#include "knocker/KnockingModel.h"
#include "model/KnockSequence.h"

#include <gtest/gtest.h>

namespace {

// The three ports belong to the letters A, B and C in that order, so B3 in kSteps stands for three
// knocks on 8000 and A2 for two on 7000. Both lists satisfy the Knock rule, so a table row that
// swaps a single input shows the effect of that input alone.
const QStringList kPorts{"7000", "8000", "9000"};
const QStringList kSteps{"B3", "A2"};

} // namespace

TEST(KnockingModel, TheKnockRule)
{
    // Each row departs from the good case in one respect. The bounds come in pairs: 0 and 70000
    // are refused while 1 and 65535 pass, one step is refused while two or three pass. The row
    // with "+7000" differs from "7000" as text but reads as the same number, so ports have to be
    // compared after parsing. A step with a count of 0 still counts as a step, but an empty step
    // spoils the list even between two good ones.
    const struct {
        const char *what;
        const char *host;
        QStringList ports;
        QStringList sequence;
        bool running;
        bool enabled;
    } cases[] = {
        {"all good", "192.0.2.10", kPorts, kSteps, false, true},
        {"loopback", "127.0.0.1", kPorts, kSteps, false, true},
        {"IPv6 host", "2001:db8::1", kPorts, kSteps, false, false},
        {"IPv6 loopback", "::1", kPorts, kSteps, false, false},
        {"host name", "server.example", kPorts, kSteps, false, false},
        {"blank host", "", kPorts, kSteps, false, false},
        {"host with blanks", " 192.0.2.10", kPorts, kSteps, false, false},
        {"host with prefix", "192.0.2.0/24", kPorts, kSteps, false, false},
        {"short host", "192.0.2", kPorts, kSteps, false, false},
        {"no steps", "192.0.2.10", kPorts, {}, false, false},
        {"one step", "192.0.2.10", kPorts, {"B3"}, false, false},
        {"an empty step", "192.0.2.10", kPorts, {"B3", "", "A1"}, false, false},
        {"three steps", "192.0.2.10", kPorts, {"B3", "C1", "A1"}, false, true},
        {"a count of 0", "192.0.2.10", kPorts, {"A0", "C9"}, false, true},
        {"an empty port", "192.0.2.10", {"7000", "", "9000"}, kSteps, false, false},
        {"port 0", "192.0.2.10", {"7000", "0", "9000"}, kSteps, false, false},
        {"two equal ports", "192.0.2.10", {"7000", "8000", "7000"}, kSteps, false, false},
        {"equal when read", "192.0.2.10", {"7000", "+7000", "9000"}, kSteps, false, false},
        {"port above 65535", "192.0.2.10", {"7000", "70000", "9000"}, kSteps, false, false},
        {"negative port", "192.0.2.10", {"7000", "-1", "9000"}, kSteps, false, false},
        {"port 65535", "192.0.2.10", {"7000", "65535", "1"}, kSteps, false, true},
        {"no number", "192.0.2.10", {"7000", "80x", "9000"}, kSteps, false, false},
        {"two ports", "192.0.2.10", {"7000", "8000"}, kSteps, false, false},
        {"a run in progress", "192.0.2.10", kPorts, kSteps, true, false},
    };
    for (const auto &c : cases) {
        // The rule is called without a model, on plain values, so nothing carries over from one
        // row to the next.
        EXPECT_EQ(KnockingModel::knockEnabled(QString::fromLatin1(c.host), c.ports, c.sequence, c.running), c.enabled)
            << c.what;
    }
}

TEST(KnockingModel, SettingsAndRows)
{
    KnockingModel model;
    EXPECT_EQ(model.settings(), KnockingModel::initialSettings());
    // Ports are three entries from the start, blank but present, so setPort and the rule can rely
    // on positions 0 to 2.
    EXPECT_EQ(model.ports(), QStringList({"", "", ""}));
    EXPECT_TRUE(model.sequence().isEmpty());

    // Not a key: nothing changes.
    EXPECT_FALSE(model.parseAccessCode(QStringLiteral("15530.17500.21450")));
    EXPECT_EQ(model.settings(), KnockingModel::initialSettings());

    // This needs ASSERT, because the expectations below read what the key has filled in. The last
    // part is taken two digits at a time: 27, 14, 37, 16 and 50 give the five rows. The pair 50
    // yields no step, yet it keeps its place as an empty row.
    ASSERT_TRUE(model.parseAccessCode(QStringLiteral("15530.17500.21450.2714371650")));
    EXPECT_EQ(model.ports(), kPorts);
    EXPECT_EQ(model.sequence(), QStringList({"B3", "A2", "C1", "A4", ""}));
    QStringList labels;
    for (const TRVPKTask &task : model.tasks())
        labels << task.label;
    // The labels are built from the steps, and the row without a step shows question marks for
    // both the letter and the count.
    EXPECT_EQ(labels, QStringList({"Knock port B for 3 times", "Knock port A for 2 times", "Knock port C for 1 times",
                                   "Knock port A for 4 times", "Knock port ? for ? times"}));

    // Indexes mean rows as they stood before the call, in any order and with repeats. From B3, A2,
    // C1, A4 and the empty row, 4 and 1 go once each, which leaves B3, C1, A4. Deleting one by one
    // in the given order, without dropping the second 4, would aim at a row that is gone.
    model.deleteTasks({4, 1, 4});
    EXPECT_EQ(model.sequence(), QStringList({"B3", "C1", "A4"}));
    model.addTask(QStringLiteral("C"), 9);
    EXPECT_EQ(model.sequence(), QStringList({"B3", "C1", "A4", "C9"}));
    EXPECT_EQ(model.tasks().size(), 4);
    EXPECT_EQ(model.tasks().last().value, "C9");
    model.setPort(1, QStringLiteral("8001"));
    EXPECT_EQ(model.ports(), QStringList({"7000", "8001", "9000"}));
    model.deleteTasks({0, 1, 2, 3});
    EXPECT_TRUE(model.sequence().isEmpty());
    EXPECT_TRUE(model.tasks().isEmpty());
    // Editing ports and emptying the steps must leave the class name entry in the settings
    // untouched.
    EXPECT_EQ(model.settings().value("TarvoClassName"), QStringList{"portKnockingAccessCode"});
}

TEST(KnockPlan, StepsBecomeJobsOrSkips)
{
    // Seven steps cover the ways a text can be read. "A" has no count and is skipped, whereas "B0"
    // has a count of zero and still becomes a job, so a missing count and a zero count must not be
    // merged.
    const KnockPlan plan({"B3", "C1", "A2", "X5", "", "A", "B0"}, kPorts, QStringLiteral("192.0.2.10"));
    const struct {
        qsizetype index;
        const char *address;
        int port; // 0: skipped
        int count;
        const char *skipped;
    } cases[] = {
        {0, "192.0.2.10", 8000, 3, ""},
        {1, "192.0.2.10", 9000, 1, ""},
        {2, "192.0.2.10", 7000, 2, ""},
        {3, "192.0.2.10", 7000, 5, ""}, // any other letter knocks port A
        {4, "192.0.2.10", 0, 0, "the step is empty"},
        {5, "192.0.2.10", 0, 0, "the step has no count"},
        {6, "192.0.2.10", 8000, 0, ""},
        {0, "", 0, 0, "192.0.2.10 has no IPv4 address"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        // The plan does no lookup itself; the caller passes in the address found for the host.
        // With an empty address even the good step 0 is skipped, and the reason names the host the
        // plan was built with.
        const KnockPlanStep step = plan.step(c.index, QString::fromLatin1(c.address));
        EXPECT_EQ(step.skipped, QString::fromLatin1(c.skipped));
        // A step has either a job or a reason, so the expected port 0 has to coincide with an
        // absent job.
        ASSERT_EQ(step.job.has_value(), c.port != 0);
        if (step.job) {
            EXPECT_EQ(step.job->address, QString::fromLatin1(c.address));
            EXPECT_EQ(step.job->port, c.port);
            EXPECT_EQ(step.job->count, c.count);
        }
    }
    // A port the rule would have refused is not cut to 16 bits.
    EXPECT_FALSE(KnockPlan({"A1"}, {"70000", "2", "3"}, QStringLiteral("h")).step(0, QStringLiteral("192.0.2.1")).job);
}

TEST(KnockOutcome, DoneOnlyWhenEverythingWentOut)
{
    const KnockResult sent3{3, 0, QString()};
    KnockOutcome outcome;
    // A step here is its text, the reason for skipping it, the attempts wanted and the result. A0
    // wanted none and sent none, so it does not stand in the way of "Done".
    outcome.steps = {{"B3", "", 3, sent3}, {"A0", "", 0, {}}};
    ASSERT_TRUE(outcome.complete());
    TRVAlert alert = outcome.alert();
    EXPECT_EQ(alert.message, "Done");
    EXPECT_EQ(alert.informativeText, "You should be able to connect to remote server's hidden services.");
    EXPECT_EQ(alert.iconName, "NSComputer");
    EXPECT_TRUE(alert.buttons.isEmpty());

    outcome.steps = {{"B3", "", 3, sent3}, {"C2", "", 2, {1, 1, "Too many open files"}}, {"", "the step is empty", 0, {}},
                     {"A1", "192.0.2.10 has no IPv4 address", 0, {}}};
    ASSERT_FALSE(outcome.complete());
    alert = outcome.alert();
    EXPECT_NE(alert.message, "Done");
    // Step 1 went out whole and gets no line, so the list opens with step 2. The numbers stay
    // positions in the run, counted from 1, rather than positions among the failures.
    const QStringList lines = alert.informativeText.split('\n');
    ASSERT_EQ(lines.size(), 4) << alert.informativeText.toStdString();
    // The figures come from reachedWire, here 1, and the wanted count, here 2, followed by the
    // first error.
    EXPECT_EQ(lines[0], "Step 2 (C2): 1 of 2 connection attempts sent, Too many open files.");
    EXPECT_EQ(lines[1], "Step 3 (?): not sent, the step is empty.");
    EXPECT_EQ(lines[2], "Step 4 (A1): not sent, 192.0.2.10 has no IPv4 address.");

    // Attempts the sender never made are missing too.
    outcome.steps = {{"B3", "", 3, {2, 0, QString()}}};
    // No failure and no error is recorded here, so only comparing the 2 that reached the wire with
    // the 3 wanted can reveal the gap.
    EXPECT_FALSE(outcome.complete());
}
