// The main window's logic without widgets: sidebar, marks, managed ports,
// the apply flow and the countdown.
#include "FakeScheduler.h"
#include "configurator/engine/apply/ApplyController.h"
#include "configurator/engine/mainwindow/MainWindowLogic.h"
#include "configurator/ui/mainwindow/SidebarModel.h"

#include <QTest>
#include <QVariant>

using namespace std::chrono_literals;

// Covers the parts that need no apply: the sidebar model, the section an error belongs to, the
// port list and the countdown, which runs on the fake clock.
class LogicTest : public QObject {
    Q_OBJECT

private slots:
    // Walks the whole model and writes each row as one string, so a single comparison covers
    // order, names, raw types and images. A row added, moved or renumbered in
    // buildSidebarSections() has to be changed in `expected` too.
    void sidebarRowsAndPaths()
    {
        SidebarModel model;
        model.setSections(buildSidebarSections());
        // group, row, name, type raw, image
        const QStringList expected{
            "0 FIREWALL",
            "0.0 Status 20 tarvostatusTemplate", "0.1 Assistant 14 assistantTemplate",
            "0.2 Import/Export 15 importexportTemplate", "0.3 Log 19 logsStatsTemplate",
            "1 LIBRARIES",
            "1.0 Services 1 tarvoservicesTemplate", "1.1 Groups 2 tarvogroupsTemplate",
            "1.2 Lists 3 tarvolistsTemplate", "1.3 Nations 21 tarvonationsTemplate",
            "2 CONFIGURATION",
            "2.0 Option Rules 4 optionsTemplate", "2.1 Inbound Rules 5 tarvoInboundTemplate",
            "2.2 Outbound Rules 6 tarvoOutboundTemplate", "2.3 Custom Rules 7 globalRuleTemplate",
            "2.4 Bandwidth 11 bandwidthTemplate", "2.5 NAT 9 tarvoNATTemplate",
            "2.6 Hosts File 23 tarvoHostsfileTemplate", "2.7 Overview 8 overviewTemplate",
            "3 RUNTIME",
            "3.0 PF Rules 10 pfrulesTemplate", "3.1 PF Counters 17 tbLogsIconTemplate",
            "3.2 Pipes and Queues 12 dummynetsectionTemplate", "3.3 PF Authorizations 22 pfauthorizationsTemplate",
        };
        QStringList seen;
        for (int g = 0; g < model.rowCount(); ++g) {
            const QModelIndex group = model.index(g, 0);
            // Group headings are sections of type `area` and cannot be selected; only the rows
            // below them can.
            QCOMPARE(model.sectionAt(group)->type, SectionType::area);
            QVERIFY(!(model.flags(group) & Qt::ItemIsSelectable));
            seen << QStringLiteral("%1 %2").arg(g).arg(model.data(group).toString());
            for (int r = 0; r < model.rowCount(group); ++r) {
                const QModelIndex row = model.indexForPath(g, r);
                // The way back up must give the same index as the way down, or a view would lose
                // track of the row's group.
                QCOMPARE(model.parent(row), group);
                QVERIFY(model.flags(row) & Qt::ItemIsSelectable);
                const TRVSection *s = model.sectionAt(row);
                seen << QStringLiteral("%1.%2 %3 %4 %5").arg(g).arg(r).arg(s->name).arg(int(s->type)).arg(s->image);
            }
        }
        QCOMPARE(seen, expected);
        // The lookup needs both the group name and the type to match. Inbound exists under
        // CONFIGURATION, so asking for it under RUNTIME gives an invalid index.
        QCOMPARE(model.indexFor("RUNTIME", SectionType::authorizations), model.indexForPath(3, 3));
        QVERIFY(!model.indexFor("RUNTIME", SectionType::inbound).isValid());
        // Paths just past the end are invalid, not clamped: the last group is 3, and the last row
        // of group 0 is 3.
        QVERIFY(!model.indexForPath(4, 0).isValid());
        QVERIFY(!model.indexForPath(0, 4).isValid());
        // Raw value 24 still converts, to `unknown`, while 25 gives no type at all. Callers have
        // to tell these two apart.
        QCOMPARE(sectionTypeFromRaw(24), std::optional(SectionType::unknown));
        QCOMPARE(sectionTypeFromRaw(25), std::nullopt);
        // A section made without an image falls back to this one.
        QCOMPARE(TRVSection("x", SectionType::status).image, QString("NSAdvanced"));
    }

    void sidebarMarks()
    {
        SidebarModel model;
        model.setSections(buildSidebarSections());
        const QModelIndex custom = model.indexForPath(2, 3);
        // Marks go by section type, not by path. The row's image and text colour change, while its
        // neighbour Outbound Rules keeps its own image.
        model.markSections(SectionType::custom);
        QCOMPARE(model.data(custom, SidebarModel::kImageNameRole).toString(), QString("tarvoerror2"));
        QCOMPARE(model.data(custom, Qt::ForegroundRole).value<QColor>(), QColor(0xff, 0x3b, 0x30));
        QCOMPARE(model.data(model.indexForPath(2, 2), SidebarModel::kImageNameRole).toString(),
                 QString("tarvoOutboundTemplate"));
        model.clearErrors();
        QCOMPARE(model.data(custom, SidebarModel::kImageNameRole).toString(), QString("globalRuleTemplate"));
        // An invalid value for the colour role leaves the choice of colour to the view, as for a
        // row that was never marked.
        QVERIFY(!model.data(custom, Qt::ForegroundRole).isValid());
    }

    // Each row gives the file and rule line of a PF error and the section to mark. In most rows
    // the file decides; for pf.conf the rule text does.
    void pfErrorSections_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<int>("section");   // -1: nothing
        const auto row = [](const char *name, const char *file, const char *rule, int section) {
            QTest::newRow(name) << QString(file) << QString(rule) << section;
        };
        row("nat", "/etc/tarvo/tarvo.nat", "nat on en0", int(SectionType::nat));
        row("nat clients", "/etc/tarvo/tarvo.natclients", "pass", int(SectionType::nat));
        row("rdr", "/etc/tarvo/tarvo.rdr", "rdr pass", int(SectionType::custom));
        row("inbound", "/etc/tarvo/tarvo.inbound", "pass in", int(SectionType::inbound));
        row("outbound", "/etc/tarvo/tarvo.outbound", "pass out", int(SectionType::outbound));
        row("custom", "/etc/tarvo/tarvo.custom", "block", int(SectionType::custom));
        // Bandwidth errors mark Custom Rules, although the sidebar has a Bandwidth row of its own.
        row("bandwidth", "/etc/tarvo/tarvo.bw", "dummynet", int(SectionType::custom));
        row("options anchor", "/etc/tarvo/tarvo.options", "pass", int(SectionType::baserules));
        row("hidden", "/etc/tarvo/tarvo.knocking", "pass", int(SectionType::inbound));
        row("block lists", "/etc/tarvo/tarvo.blocklists", "block", int(SectionType::lists));
        row("pass lists", "/etc/tarvo/tarvo.passlists", "pass", int(SectionType::lists));
        // The next two rows differ only in the rule. `set skip on lo0` is not among the option
        // rules passed by the test and goes to Custom Rules; `set block-policy drop` is among them
        // and goes to Option Rules. The line break at its end does not prevent the match.
        row("set in pf.conf", "/etc/tarvo/pf.conf", "set skip on lo0\n", int(SectionType::custom));
        row("option rule set", "/etc/tarvo/pf.conf", "set block-policy drop\n", int(SectionType::baserules));
        // A pf.conf line that is not a `set` line belongs to no section, and neither does an error
        // without a file, so nothing gets marked.
        row("other file", "/etc/tarvo/pf.conf", "pass all", -1);
        row("no file", "", "scrub in all", -1);
    }
    void pfErrorSections()
    {
        QFETCH(QString, file);
        QFETCH(QString, rule);
        QFETCH(int, section);
        const auto marked = sectionForPfError(file, rule, {"set block-policy drop"});
        // The missing section is turned into -1 so that both cases fit the integer column.
        QCOMPARE(marked ? int(*marked) : -1, section);
    }

    void statusTexts()
    {
        QCOMPARE(pfStatusTexts(true).title, QString("Firewall: Enabled"));
        QCOMPARE(pfStatusTexts(true).image, QString("NSStatusAvailable"));
        QCOMPARE(pfStatusTexts(false).title, QString("Firewall: Disabled"));
        QCOMPARE(pfStatusTexts(false).text,
                 QString("macOS PF network-layer packet filter is currently turned off. All inbound and outbound "
                         "connections are allowed."));
    }

    void managedPortsTable()
    {
        // A range includes both ends: 1000:1002 gives three ports.
        QCOMPARE(managedPorts({{"1000:1002"}}), QList<int>({1000, 1001, 1002}));
        // Port 80 stands in both lists and comes out once, at the place where it was first met.
        QCOMPARE(managedPorts({{"22", "80"}, {"80", "443"}}), QList<int>({22, 80, 443}));
        // Bad entries are skipped one by one and do not spoil the rest: text, an empty string, a
        // reversed range, a range with a bad end, 0, 70000 and a double range all go, and 65535,
        // the highest port, stays.
        QCOMPARE(managedPorts({{"abc", "", "9000:8000", "1:x", "0", "70000", "1:2:3", "65535"}}), QList<int>({65535}));
        // A range that runs past 65535 is dropped whole, not cut to 65534 and 65535. The space
        // before 53 is ignored.
        QCOMPARE(managedPorts({{"65534:65536"}, {" 53"}}), QList<int>({53}));
    }

    // Starts at 60 seconds: after 3 the model shows 57, and after 57 more it expires and turns PF
    // off.
    void countdownTicksAndExpires()
    {
        FakeScheduler clock;
        CountdownModel countdown(clock);
        int disabled = 0;
        countdown.disablePF = [&] { ++disabled; };
        countdown.start();
        QCOMPARE(countdown.remainingSeconds(), 60);
        clock.advance(3s);
        QCOMPARE(countdown.remainingSeconds(), 57);
        clock.advance(57s);
        QCOMPARE(countdown.state(), CountdownModel::State::expired);
        QCOMPARE(disabled, 1);
        // Two more minutes must not turn PF off again, and no timer may be left on the clock once
        // the countdown has expired.
        clock.advance(120s);
        QCOMPARE(disabled, 1);
        QCOMPARE(clock.pending(), size_t(0));
    }

    void countdownDismissAndRestart()
    {
        FakeScheduler clock;
        CountdownModel countdown(clock);
        int disabled = 0;
        countdown.disablePF = [&] { ++disabled; };
        countdown.start();
        clock.advance(10s);
        countdown.dismiss();
        // Only 50 seconds were left at the dismissal, so 100 more would have shown a timer that
        // went on running.
        clock.advance(100s);
        QCOMPARE(countdown.state(), CountdownModel::State::dismissed);
        QCOMPARE(disabled, 0);

        // A restart at 30 s replaces the first countdown: PF goes off 60 s
        // after the restart, once, and not after a dismissal of the second.
        countdown.start();
        clock.advance(30s);
        countdown.start();
        // This is 75 seconds after the first start but 45 after the second. PF is still on and 15
        // seconds remain, so the timer of the first countdown is gone.
        clock.advance(45s);
        QCOMPARE(disabled, 0);
        QCOMPARE(countdown.remainingSeconds(), 15);
        countdown.dismiss();
        clock.advance(100s);
        QCOMPARE(disabled, 0);
    }
};

namespace {

// Records what an apply asks of the world.
struct World : ApplyController::HelperRequests, ApplyController::WindowPart, ApplyController::Defaults {
    // One log for all three interfaces, so a test can compare the order of calls across the
    // helper, the window and the defaults' users.
    QStringList events;
    QVariantMap defaults;
    // Replies are kept, not called, so the test chooses when an answer comes, and can let it come
    // late or not at all. A new request of the same kind replaces the kept reply.
    std::function<void(bool, bool)> pendingAnswer;
    std::function<void()> pendingSave;
    std::function<void(bool)> pendingStatus;
    // The applies sent, each with where its outcome goes.
    QList<ApplyDone> applies;
    QList<ApplyOutcome> ruleErrors;
    // One entry for each call, kept apart from `events`, so that an event list compared exactly
    // does not include it.
    QList<QStringList> leftOut;

    // The answer to the apply sent `index`-th.
    void answer(qsizetype index, ApplyOutcome::Result result)
    {
        // Only the result is set; the other fields keep their defaults. The reply stays in
        // `applies`, which is why an early apply can still be answered after a later one was sent.
        ApplyOutcome outcome;
        outcome.result = result;
        applies.at(index)(outcome);
    }

    // The world stays the test's; the controller only points at it.
    ApplyController::Environment environment()
    {
        // The aliasing constructor with an empty owner gives a pointer that never deletes. The one
        // World then serves as all three parts, and it has to outlive the controller, so the tests
        // declare it first.
        const std::shared_ptr<World> self(std::shared_ptr<World>(), this);
        return {self, self, self};
    }

    void flushAllStates() override { events << "flush"; }
    void applyRuleset(ApplyDone done) override
    {
        // "build" marks the moment the apply is sent; its outcome comes only through answer() or a
        // direct call of the kept reply.
        events << "build";
        applies << std::move(done);
    }
    void disablePF() override { events << "disablePF"; }
    void askPFStatus(std::function<void(bool)> answer) override
    {
        events << "refresh";
        pendingStatus = std::move(answer);
    }
    void sendLogNotificationPorts() override { events << "logports"; }
    void postManagedPorts() override { events << "managedports"; }
    void saveConfiguration(std::function<void()> saved) override
    {
        events << "save";
        pendingSave = std::move(saved);
    }
    void postReloadFileObserver() override { events << "reloadfileobserver"; }

    void askRemoteControl(std::function<void(bool, bool)> answer) override
    {
        events << "ask";
        pendingAnswer = std::move(answer);
    }
    void startRemoteCountdown() override { events << "countdown"; }
    void clearSidebarErrors() override { events << "clearmarks"; }
    void reloadBrowserIfShown() override { events << "browser"; }
    void offerUpdateTip() override { events << "tip"; }
    // The flag is written as a number: "beside 1" for enabled, "beside 0" for disabled.
    void showStatusBesideStrip(bool enabled) override { events << QStringLiteral("beside %1").arg(enabled); }
    void showErrorBesideStrip() override { events << "beside error"; }
    void showRuleError(const ApplyOutcome &rejected) override
    {
        events << "rule error";
        ruleErrors << rejected;
    }
    void showLeftOutSettings(const QStringList &warnings) override { leftOut << warnings; }

    // A key that was never set reads as an invalid QVariant, which converts to false.
    QVariant read(const QString &key) const override { return defaults.value(key); }
    void write(const QString &key, const QVariant &value) override { defaults[key] = value; }
};

} // namespace

// Drives ApplyController through World and FakeScheduler. Each test makes its own set of the
// three, so no request, timer or stored default passes from one case to the next.
class ApplyFlowTest : public QObject {
    Q_OBJECT

private slots:
    // Segment 1 flushes all states before it builds, segment 2 builds at once; the rest of the
    // sequence is the same for both.
    void flushOnlyForSegmentOne()
    {
        for (const int segment : {1, 2}) {
            World world;
            world.defaults["doNotAskForRemoteSecurity"] = true;
            FakeScheduler clock;
            ApplyController c(world.environment(), clock);
            c.clickSegment(segment);
            const QStringList load = segment == 1 ? QStringList{"flush", "build", "logports"}
                                                  : QStringList{"build", "logports"};
            // The full order is fixed: the marks are cleared first, and the save is requested
            // without waiting for the outcome of the apply, which no one has answered here.
            const QStringList expected = QStringList{"clearmarks"} + load + QStringList{"browser", "managedports", "save"};
            QCOMPARE(world.events, expected);
            // The apply is still unanswered, so the control stays disabled. PF was not reported as
            // enabled, hence "Starting" and not "Updating".
            QVERIFY(!c.display().controlEnabled);
            QCOMPARE(c.display().console, QString("Starting PF..."));
            // The file observers are told only once the helper saved.
            world.pendingSave();
            QCOMPARE(world.events.last(), QString("reloadfileobserver"));
        }
    }

    // Tries the combinations of stored settings and answers. Ten cases remain: eight in which the
    // question is asked, and two in which the stored value decides alone.
    void remoteMatrix()
    {
        for (const bool doNotAsk : {false, true})
            for (const bool storedRemote : {false, true})
                for (const bool answerRemote : {false, true})
                    for (const bool box : {false, true}) {
                        if (doNotAsk && (answerRemote || box))
                            continue; // no question, no answer
                        const QString name = QStringLiteral("doNotAsk=%1 stored=%2 answer=%3 box=%4")
                                                 .arg(doNotAsk).arg(storedRemote).arg(answerRemote).arg(box);
                        World world;
                        world.defaults["doNotAskForRemoteSecurity"] = doNotAsk;
                        world.defaults["useRemoteSecurity"] = storedRemote;
                        FakeScheduler clock;
                        ApplyController c(world.environment(), clock);
                        c.applyRules(false);
                        QVERIFY2(world.events.contains("ask") == !doNotAsk, qPrintable(name));
                        if (!doNotAsk) {
                            // While the question is open nothing may be built; the apply goes on
                            // from the answer.
                            QVERIFY2(!world.events.contains("build"), qPrintable(name));
                            world.pendingAnswer(answerRemote, box);
                            // The answer replaces what was stored. With stored true and answer
                            // false, `useRemoteSecurity` ends up false and the apply is treated as
                            // local.
                            QCOMPARE(world.defaults.value("useRemoteSecurity").toBool(), answerRemote);
                            QCOMPARE(world.defaults.value("doNotAskForRemoteSecurity").toBool(), box);
                        }
                        const bool remote = doNotAsk ? storedRemote : answerRemote;
                        // A remote apply starts the countdown first and holds the build back; a
                        // local one builds at once and starts no countdown. The save is requested
                        // in both cases without waiting for the delayed build.
                        QVERIFY2(world.events.contains("countdown") == remote, qPrintable(name));
                        QVERIFY2(world.events.contains("build") == !remote, qPrintable(name));
                        QVERIFY2(world.events.contains("save"), qPrintable(name));
                        // Pins the delay of the remote build to exactly one second: nothing at 999
                        // ms, the build at 1000 ms.
                        clock.advance(999ms);
                        QVERIFY2(world.events.contains("build") == !remote, qPrintable(name));
                        clock.advance(1ms);
                        QVERIFY2(world.events.contains("build"), qPrintable(name));
                    }
    }

    // An apply in progress makes later requests wait. The stop and the second apply are both
    // queued, so only one build has been sent so far.
    void requestsWaitInOrder()
    {
        World world;
        world.defaults["doNotAskForRemoteSecurity"] = true;
        FakeScheduler clock;
        ApplyController c(world.environment(), clock);
        c.applyRules(false);
        c.stopPF();
        c.applyRules(true);
        QCOMPARE(world.events.count("build"), 1);
        QCOMPARE(c.pendingRequests(), size_t(2));
        // One answer empties the queue: the stop does not hold the strip, so the second apply is
        // sent within the same call.
        world.answer(0, ApplyOutcome::Result::loaded);
        // The stop runs, then the second apply.
        QCOMPARE(world.events.count("disablePF"), 1);
        QCOMPARE(world.events.count("build"), 2);
        QVERIFY(world.events.indexOf("disablePF") < world.events.lastIndexOf("build"));
        // The second apply asked for a flush. It happens when the request is served, after the
        // stop, and not when it was put in the queue.
        QVERIFY(world.events.lastIndexOf("flush") > world.events.indexOf("disablePF"));
        QCOMPARE(c.pendingRequests(), size_t(0));
    }

    void statusAnswerGoesToStripAndBesideIt()
    {
        World world;
        FakeScheduler clock;
        {
            ApplyController c(world.environment(), clock);
            c.refreshPFStatus();
            QVERIFY(world.pendingStatus);
            world.pendingStatus(true);
            QVERIFY(c.display().enabled);
            QCOMPARE(c.display().console, QString("PF Enabled"));
            QCOMPARE(world.events, QStringList({"refresh", "beside 1"}));
            // Asked again just before the scope ends, so the controller is destroyed with this
            // answer still outstanding.
            c.refreshPFStatus();
        }
        // An answer that comes after the strip went changes nothing.
        world.pendingStatus(false);
        // The late answer adds no "beside 0": the kept reply must not reach a controller that no
        // longer exists.
        QCOMPARE(world.events, QStringList({"refresh", "beside 1", "refresh"}));
    }

    void spinnerAndUnansweredApply()
    {
        World world;
        world.defaults["doNotAskForRemoteSecurity"] = true;
        FakeScheduler clock;
        ApplyController c(world.environment(), clock);
        // With PF known to be on, the console says "Updating" where it would otherwise say
        // "Starting".
        c.setPFStatus(true);
        c.applyRules(false);
        QCOMPARE(c.display().console, QString("Updating PF rules..."));
        QVERIFY(!c.display().spinnerVisible);
        // The spinner appears only after a second without an answer, so a quick apply does not
        // show it.
        clock.advance(1s);
        QVERIFY(c.display().spinnerVisible);
        QCOMPARE(c.display().console, QString("Updating PF rules... please wait..."));
        c.stopPF();
        // 59 seconds have passed since the apply: the control is still disabled and the stop still
        // waits.
        clock.advance(58s);
        QVERIFY(!c.display().controlEnabled);
        QCOMPARE(world.events.count("disablePF"), 0);
        clock.advance(1s);
        // No answer in 60 s: the strip is free again, says so and serves the stop.
        QVERIFY(c.display().controlEnabled);
        QVERIFY(!c.display().spinnerVisible);
        // The queued stop runs as soon as the timeout frees the strip, and its text replaces "PF
        // Error!", which stays on the console when nothing is queued.
        QCOMPARE(c.display().console, QString("Stopping PF..."));
        QCOMPARE(world.events.count("disablePF"), 1);
        QVERIFY(!c.busy());
        QCOMPARE(c.lastOutcome()->result, ApplyOutcome::Result::timedOut);
        // The next apply runs; the first one's late answer does not end it,
        // though it still updates what is shown.
        c.applyRules(false);
        QVERIFY(c.busy());
        // Index 0 is the apply that timed out. Its answer changes the console, but the strip stays
        // busy and lastOutcome() still holds the timeout, because the second apply is the one in
        // progress.
        world.answer(0, ApplyOutcome::Result::loaded);
        QCOMPARE(c.display().console, QString("PF Enabled"));
        QVERIFY(c.busy());
        QVERIFY(!c.display().controlEnabled);
        QCOMPARE(c.lastOutcome()->result, ApplyOutcome::Result::timedOut);
        // The stop added nothing to `applies`, so the second apply has index 1; only its answer
        // ends the wait.
        world.answer(1, ApplyOutcome::Result::loaded);
        QVERIFY(!c.busy());
        QVERIFY(c.display().controlEnabled);
        QCOMPARE(c.lastOutcome()->result, ApplyOutcome::Result::loaded);
    }

    void errorAndStatusDisplay()
    {
        World world;
        FakeScheduler clock;
        ApplyController c(world.environment(), clock);
        c.setPFStatus(false);
        QCOMPARE(c.display().console, QString("PF Disabled"));
        QVERIFY(!c.display().stopEnabled);
        QCOMPARE(c.display().statusImage, QString("action_block"));
        // With PF off there are no running rules to bring up to date, so neither the text changes
        // nor the tip is offered.
        c.tarvoNeedsUpdate();
        QCOMPARE(c.display().console, QString("PF Disabled"));
        QVERIFY(!world.events.contains("tip"));
        c.setPFStatus(true);
        QVERIFY(c.display().stopEnabled);
        c.tarvoNeedsUpdate();
        QCOMPARE(c.display().console, QString("PF Enabled (runtime rules update needed)"));
        QCOMPARE(c.display().applyImage, QString("playBlue"));
        QCOMPARE(c.display().statusImage, QString("NSStatusPartiallyAvailable"));
        QVERIFY(world.events.contains("tip"));
        c.showPFError();
        QCOMPARE(c.display().console, QString("PF Error!"));
        QCOMPARE(c.display().statusImage, QString("tarvoerror2"));
        c.stopPF();
        // Compares from the stop onwards: it turns PF off, reloads the browser and asks for the
        // status, and requests no save.
        QCOMPARE(world.events.mid(world.events.indexOf("disablePF")), QStringList({"disablePF", "browser", "refresh"}));
        // The edits are still not applied: a stop keeps the mark, so does
        // the status reported after it.
        QCOMPARE(c.display().applyImage, QString("playBlue"));
        // The disabled text does not mention the outstanding update, but the Apply image still
        // does, and the longer text is back once PF is reported as on.
        c.setPFStatus(false);
        QCOMPARE(c.display().applyImage, QString("playBlue"));
        QCOMPARE(c.display().console, QString("PF Disabled"));
        c.setPFStatus(true);
        QCOMPARE(c.display().console, QString("PF Enabled (runtime rules update needed)"));
        QVERIFY(c.display().controlEnabled);
        // An apply sends them.
        world.defaults["doNotAskForRemoteSecurity"] = true;
        c.applyRules(false);
        // The mark goes when the apply is sent, before its outcome is known.
        QCOMPARE(c.display().applyImage, QString("playTemplate"));
        world.answer(0, ApplyOutcome::Result::loaded);
        QCOMPARE(c.display().console, QString("PF Enabled"));
    }

    // What became of an apply reaches the strip as a value, and the strip
    // shows it: loaded, rejected with its line, not sent, or no answer.
    void outcomesReachTheStrip()
    {
        ApplyOutcome rejected;
        rejected.result = ApplyOutcome::Result::rejected;
        rejected.errorText = QStringLiteral("/etc/tarvo/tarvo.inbound:3: syntax error\n");
        rejected.filePath = QStringLiteral("/etc/tarvo/tarvo.inbound");
        rejected.lineNumber = 3;
        rejected.ruleLine = QStringLiteral("pass in proto icmp to any port {22}\n");
        rejected.hint = QStringLiteral("Please check Inbound settings and retry.");
        ApplyOutcome loaded;
        loaded.result = ApplyOutcome::Result::loaded;
        loaded.warnings = {QStringLiteral("left out")};
        ApplyOutcome notSent;
        // The result is left at its default, so this case shows what a fresh ApplyOutcome stands
        // for: an apply that was not sent. It gives an error display but no rule error, as there
        // is no line to point at.
        notSent.errorText = QStringLiteral("no connection to the helper");
        const struct {
            const char *what;
            std::optional<ApplyOutcome> answer;   // none: the helper stays silent
            QString console;
            QStringList shown;   // what the window was asked to show
        } cases[] = {
            {"loaded", loaded, "PF Enabled", {"beside 1"}},
            {"rejected", rejected, "PF Error!", {"beside error", "rule error"}},
            {"not sent", notSent, "PF Error!", {"beside error"}},
            {"timed out", std::nullopt, "PF Error!", {}},
        };
        for (const auto &c : cases) {
            World world;
            world.defaults["doNotAskForRemoteSecurity"] = true;
            FakeScheduler clock;
            ApplyController strip(world.environment(), clock);
            strip.applyRules(false);
            // There is no outcome until the apply ends, so an empty value also means that none has
            // finished yet.
            QVERIFY2(!strip.lastOutcome(), c.what);
            // Remembers the length of the log, so that only what the window was asked after the
            // answer is compared.
            const qsizetype before = world.events.size();
            // A silent helper is played by moving the clock on by exactly the timeout. That case
            // shows the error on the console but asks nothing of the window.
            if (c.answer)
                world.applies.at(0)(*c.answer);
            else
                clock.advance(ApplyController::kAnswerTimeout);
            QVERIFY2(strip.lastOutcome().has_value(), c.what);
            QVERIFY2(strip.lastOutcome()->result
                         == (c.answer ? c.answer->result : ApplyOutcome::Result::timedOut), c.what);
            QVERIFY2(!strip.busy() && strip.display().controlEnabled, c.what);
            QCOMPARE(strip.display().console, c.console);
            QCOMPARE(world.events.mid(before), c.shown);
            if (c.answer && c.answer->result == ApplyOutcome::Result::rejected) {
                QCOMPARE(world.ruleErrors.size(), 1);
                QCOMPARE(world.ruleErrors[0].filePath, rejected.filePath);
                QCOMPARE(world.ruleErrors[0].lineNumber, 3);
                QCOMPARE(world.ruleErrors[0].ruleLine, rejected.ruleLine);
                QCOMPARE(world.ruleErrors[0].hint, rejected.hint);
            }
            // Settings that were left out are shown only for an apply that loaded, once, with the
            // warnings it carried.
            QCOMPARE(world.leftOut, c.answer && c.answer->loaded() ? QList<QStringList>{QStringList{"left out"}}
                                                                  : QList<QStringList>{});
        }

        // An outcome of an apply the strip did not start is shown and
        // ends none of its own.
        World world;
        world.defaults["doNotAskForRemoteSecurity"] = true;
        FakeScheduler clock;
        ApplyController strip(world.environment(), clock);
        strip.applyRules(false);
        // showOutcome() changes only the display here: the strip stays busy and lastOutcome()
        // stays empty until the strip's own apply is answered.
        strip.showOutcome(rejected);
        QCOMPARE(strip.display().console, QString("PF Error!"));
        QVERIFY(strip.busy());
        QVERIFY(!strip.lastOutcome());
        world.answer(0, ApplyOutcome::Result::loaded);
        QVERIFY(!strip.busy());
    }
};

#include "LogicTest.moc"

// Joined with `|` and not `||`, so the second class runs even if the first one failed. The result
// is nonzero if either failed, but it is not a count: 1 and 1 give 1.
int runLogicTests(int argc, char **argv)
{
    LogicTest logic;
    ApplyFlowTest apply;
    return QTest::qExec(&logic, argc, argv) | QTest::qExec(&apply, argc, argv);
}
