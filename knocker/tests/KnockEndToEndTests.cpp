// A key the configurator shows, knocked: on the loopback through the view,
// and through PF against the knocking rules the configurator's generator
// writes for the same settings.
#include "KnockTestSupport.h"
#include "knocker/KnockRunner.h"
#include "knocker/KnockingModel.h"
#include "knocker/TRVPortKnockingViewController.h"
#include "model/KnockSequence.h"
#include "model/RulesetRenderer.h"
#include "model/TRVInboundContainer.h"
#include "model/TRVService.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/SysPath.h"
#include "platform/pf/tests/PfTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <atomic>
#include <future>
#include <thread>

using knocktest::Listener;

namespace {

// The same three entries as KnockingModel::initialSettings(), filled in. Rules and keys are both
// made from it, which keeps the two sides in agreement.
AccessCode settings(const QStringList &ports, const QStringList &sequence)
{
    return {{QStringLiteral("TarvoClassName"), {QStringLiteral("portKnockingAccessCode")}},
            {QStringLiteral("ports"), ports},
            {QStringLiteral("sequence"), sequence}};
}

} // namespace

// The connections arrive grouped as the steps say, each group after the
// pause that precedes its step.
TEST(KnockEndToEnd, TheViewKnocksTheSequenceOnTheLoopback)
{
    Listener a, b, c;
    // The ports are those the listeners hold, so the key has to be made during the test.
    const QString key = makeAccessCode(settings(
        {QString::number(a.port()), QString::number(b.port()), QString::number(c.port())}, {"B3", "A2", "C1", "A4"}));

    // Accepts as the knocks come, noting the listener and the time.
    std::atomic<bool> stop{false};
    // Written by the accepting thread and read here after join(), so these need no lock. The stop
    // flag is shared while both threads run and is therefore atomic.
    std::vector<std::pair<char, qint64>> arrivals;
    int bytes = 0;
    QElapsedTimer clock;
    clock.start();
    std::thread acceptor([&] {
        pollfd fds[3] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}, {c.fd(), POLLIN, 0}};
        while (!stop) {
            // The 50 ms limit lets the loop notice the stop flag when no connection comes.
            if (::poll(fds, 3, 50) <= 0)
                continue;
            // Within one round A is looked at before B and C. The noted order therefore relies on
            // the pauses between steps to keep groups for different ports in separate rounds.
            for (int i = 0; i < 3; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const int client = ::accept(fds[i].fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                arrivals.emplace_back(static_cast<char>('A' + i), clock.elapsed());
                char buffer[16];
                pollfd wait{client, POLLIN, 0};
                // Waits up to a second for data or the close. A read of 0 is a plain close, so the
                // counter rises only for a connection that sent something.
                if (::poll(&wait, 1, 1000) == 1 && ::read(client, buffer, sizeof buffer) > 0)
                    ++bytes;
                ::close(client);
            }
        }
    });

    QList<TRVAlert> alerts;
    // The presenter is replaced so that the alert is noted and answered with 0 instead of waiting
    // for a person. It also marks the end of the run, as finishRun() shows it.
    const AlertPresenter saved = alertPresenter();
    alertPresenter() = [&](TRVAlert &alert) {
        alerts << alert;
        return 0;
    };
    TRVPortKnockingViewController view;
    // Text set by the program does not emit textEdited, so each field is followed by the handler
    // call that an edit would cause.
    view.label_ip->setText(QStringLiteral("127.0.0.1"));
    view.controlTextDidChange(view.label_ip);
    view.field_key->setText(key);
    view.controlTextDidChange(view.field_key);
    ASSERT_TRUE(view.btn_knock->isEnabled());
    view.btn_knock->click();
    const bool finished = testhelpers::waitUntil([&] { return !alerts.isEmpty(); }, 30000);
    // Taken before the extra wait, so those 300 ms do not count towards the limits checked below.
    const qint64 total = clock.elapsed();
    // The listeners see the last knocks a little after they were made.
    testhelpers::waitUntil([&] { return false; }, 300);
    stop = true;
    // The arrivals may be read only after this.
    acceptor.join();
    alertPresenter() = saved;

    ASSERT_TRUE(finished);
    EXPECT_EQ(alerts[0].message, "Done") << alerts[0].informativeText.toStdString();
    EXPECT_EQ(bytes, 0);
    QString order;
    for (const auto &arrival : arrivals)
        order += QLatin1Char(arrival.first);
    // B3, A2, C1, A4 make BBB, AA, C, AAAA: ten connections.
    EXPECT_EQ(order, "BBBAACAAAA");
    // Four pauses of 0.3 s; loose bounds, a busy machine is slow.
    EXPECT_GE(total, 1200);
    EXPECT_LT(total, 15000);
    if (arrivals.size() == 10) {
        // Where each group begins: 0, then 3 after B3, 5 after A2 and 6 after C1. The bound of 200
        // ms leaves room below the 300 ms pause for connections noted late.
        const std::size_t firsts[] = {0, 3, 5, 6};
        for (std::size_t i = 1; i < std::size(firsts); ++i)
            EXPECT_GE(arrivals[firsts[i]].second - arrivals[firsts[i - 1]].second, 200) << firsts[i];
    }
}

// PF in this process (pf-kernel's loop, pfctl's code), the generator's
// knocking rules for hidden SSH, and every knock handed to pf-inject as a
// SYN from one client.
class KnockThroughPf : public PfKernelFixture {
protected:
    // Renders the rules, writes them and turns PF on. It returns void because the ASSERT macros
    // need that, so failures show up in the test result and not in a return value.
    void loadRules(const AccessCode &code)
    {
        FirewallModel model;
        model.preferences.portKnockingAccessCode = code;
        model.hiddenContainers.append(TRVInboundContainer::makeHidden(
            TRVService::make(QStringLiteral("SSH"), {QStringLiteral("22")}, QStringList{QStringLiteral("tcp")},
                             std::nullopt, std::nullopt, false)));
        RulesetSystem system;
        // An empty answer for each interface keeps the rules independent of the machine's own
        // addresses.
        system.interfaceAddress = [](const QString &) { return QString(); };
        const RulesetFiles ruleset = renderRuleset(model, system);
        ASSERT_TRUE(ruleset.warnings.isEmpty()) << ruleset.warnings.join('\n').toStdString();
        for (auto it = ruleset.files.cbegin(); it != ruleset.files.cend(); ++it) {
            const QString path = sysPath(it.key());
            // The directory has to exist before the file can be written into it.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            ASSERT_TRUE(writeFileAtomically(path, it.value().toUtf8())) << path.toStdString();
        }
        // Loaded after the loop, when all rendered files are in place.
        ToolRun run = runPfctl({QStringLiteral("-f"), sysPath(workingDirectory + QStringLiteral("pf.conf"))});
        ASSERT_EQ(run.rc, 0) << run.err.toStdString();
        run = runPfctl({QStringLiteral("-e")});
        ASSERT_EQ(run.rc, 0) << run.err.toStdString();
    }

    // What pf-inject says of a SYN from `client` to the port.
    QString inject(const QString &client, int port)
    {
        QProcess tool;
        // Error output is merged in, so a failing tool leaves its message where the verdict would
        // be.
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(PF_INJECT_BIN),
                   {QStringLiteral("-d"), QStringLiteral("in"), QStringLiteral("-p"), QStringLiteral("tcp"), QStringLiteral("-f"),
                    QStringLiteral("S"), QStringLiteral("%1:%2").arg(client).arg(m_sourcePort++),
                    QStringLiteral("192.0.2.1:%1").arg(port)});
        // This text starts with neither pass nor block, so knock() counts a hanging tool as a
        // failed attempt.
        if (!tool.waitForFinished(20000))
            return QStringLiteral("pf-inject did not finish");
        return QString::fromUtf8(tool.readAll()).trimmed();
    }

    // The knocker's run of the key, each attempt a SYN from `client`.
    KnockOutcome knock(const QString &key, const QString &client)
    {
        // The key is read through the model, as in the view, so decoding is part of what is
        // tested.
        KnockingModel model;
        EXPECT_TRUE(model.parseAccessCode(key));
        const KnockRunner runner([](const QString &host) { return KnockRunner::lookUpIPv4(host); },
                                 [&](const QString &, int port, int times) {
                                     KnockResult result;
                                     for (int i = 0; i < times; ++i) {
                                         const QString verdict = inject(client, port);
                                         // A blocked SYN counts as sent too: either verdict shows
                                         // that PF saw the packet, which is what a knock is for.
                                         if (verdict.startsWith(QLatin1String("pass")) || verdict.startsWith(QLatin1String("block")))
                                             ++result.reachedWire;
                                         else {
                                             ++result.failedLocally;
                                             result.firstError = verdict;
                                         }
                                     }
                                     return result;
                                 },
                                 [](std::chrono::microseconds) {}, {});
        // run() returns once the steps are handed over, while the attempts still wait on the knock
        // queue. The promise brings the outcome back from there.
        std::promise<KnockOutcome> done;
        runner.run(KnockPlan(model.sequence(), model.ports(), QStringLiteral("192.0.2.1")),
                   [&](const KnockOutcome &outcome) { done.set_value(outcome); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        // Waits on even if the 60 s check has failed. The queued jobs refer to the client and the
        // promise of this call, so it must not return before they are done.
        return future.get();
    }

    // Goes up with each SYN, 40000, 40001 and so on, so that no packet matches a state PF keeps
    // for an earlier one.
    int m_sourcePort = 40000;
};

TEST_F(KnockThroughPf, TheKeyOpensTheHiddenServiceToTheKnockerOnly)
{
    const QStringList ports{"7000", "8000", "9000"};
    const QStringList steps{"B3", "A2", "C1", "A4"};
    loadRules(settings(ports, steps));
    const QString key = makeAccessCode(settings(ports, steps));
    const QString client = QStringLiteral("198.51.100.20");
    // Blocked before the knock, so that a later pass can be put down to the knock.
    ASSERT_TRUE(inject(client, 22).startsWith(QLatin1String("block")));

    const KnockOutcome outcome = knock(key, client);
    EXPECT_TRUE(outcome.complete()) << outcome.alert().informativeText.toStdString();
    const QString verdict = inject(client, 22);
    EXPECT_TRUE(verdict.startsWith(QLatin1String("pass"))) << verdict.toStdString();
    // Another address stays blocked after the same knock, so the opening holds for the knocking
    // client and not for everyone.
    EXPECT_TRUE(inject(QStringLiteral("203.0.113.9"), 22).startsWith(QLatin1String("block")));
}

TEST_F(KnockThroughPf, AKeyWithAStepLeftOutOpensNothing)
{
    const QStringList ports{"7000", "8000", "9000"};
    loadRules(settings(ports, {"B3", "A2", "C1", "A4"}));
    const QString client = QStringLiteral("198.51.100.20");
    // The rules expect B3, A2, C1, A4, and this key lacks C1.
    const KnockOutcome outcome = knock(makeAccessCode(settings(ports, {"B3", "A2", "A4"})), client);
    // Complete all the same: it says that the three steps in the key were sent, not that they
    // opened anything.
    EXPECT_TRUE(outcome.complete());
    const QString verdict = inject(client, 22);
    EXPECT_TRUE(verdict.startsWith(QLatin1String("block"))) << verdict.toStdString();
}
