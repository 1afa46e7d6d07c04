#include "configurator/engine/tests/EngineTestSupport.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "platform/foundation/TestRoot.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PostAsUser.h"
#include "protocols/client/BlockListHandoff.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace enginetest;

namespace {

ApplyOutcome loadedOutcome()
{
    ApplyOutcome outcome;
    outcome.result = ApplyOutcome::Result::loaded;
    return outcome;
}

ConfigurationSave saveOf(ConfigurationSave::Result result, const QString &cause = {})
{
    ConfigurationSave save;
    save.result = result;
    save.cause = cause;
    return save;
}

// A Main Block List of the test's own, with the helper's answers to the
// applies and saves given by the test (at once, or held until it answers).
class BlockListFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedAccess = mainBlockListAccess();
        m_savedPresenter = alertPresenter();
        mainBlockListAccess() = {[this] { return haveList ? &entries : nullptr; },
                                 [this](ApplyDone done) {
                                     ++applies;
                                     if (holdAnswers)
                                         heldApply = std::move(done);
                                     else
                                         done(applyAnswer);
                                 },
                                 [this](std::function<void(const ConfigurationSave &)> answered) {
                                     ++saves;
                                     if (holdAnswers)
                                         heldSave = std::move(answered);
                                     else
                                         answered(saveAnswer);
                                 },
                                 [this] { ++reloads; },
                                 [this] { return userMayChange; }};
        alertPresenter() = [this](const TRVAlert &a) {
            alerts.append(a);
            return answer;
        };
    }
    void TearDown() override
    {
        mainBlockListAccess() = m_savedAccess;
        alertPresenter() = m_savedPresenter;
        // Leave the process-wide lock closed for the next test.
        if (administratorLock().isUnlocked())
            administratorLock().authorizationViewDidDeauthorize();
        closeMainWindow();
    }
    // This process's notification centre lives as long as the process: made
    // in an earlier test, it listens in that test's root until it notices
    // the root in force changed (DistributedNotificationCenter::kSocketCheck).
    // Waits until it hears a post made in this test's root.
    static bool defaultCentreHearsThisRoot()
    {
        DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
        const QString name = QStringLiteral("tarvo.test.echo");
        const QString word = QUuid::createUuid().toString(QUuid::WithoutBraces);
        bool heard = false;
        const quint64 token = center.addObserver(name, word, [&](const DistributedNotification &) { heard = true; });
        const QDeadlineTimer deadline(20000);
        while (!heard && !deadline.hasExpired() && center.postNotificationName(name, word))
            waitUntil([&] { return heard; }, 200);
        center.removeObserver(token);
        return heard;
    }
    QStringList entryTexts() const
    {
        QStringList texts;
        for (const auto &e : entries)
            texts << e->address;
        return texts;
    }

    TestRoot root;
    PrintCapture capture;
    bool haveList = true;
    QList<TVAddress::Ptr> entries;
    int applies = 0;
    int saves = 0;
    int reloads = 0;
    bool userMayChange = true;
    ApplyOutcome applyAnswer = loadedOutcome();
    ConfigurationSave saveAnswer = saveOf(ConfigurationSave::Result::saved);
    bool holdAnswers = false;
    ApplyDone heldApply;
    std::function<void(const ConfigurationSave &)> heldSave;
    QList<TRVAlert> alerts;
    int answer = 0;   // the button every alert is answered with

private:
    MainBlockListAccess m_savedAccess;
    AlertPresenter m_savedPresenter;
};

using MainBlockList = BlockListFixture;

class FakeMainWindow : public QObject, public TRVMainWindowSeam {
public:
    void showPFStatus(bool) override {}
    void setContentUnlocked(bool unlocked) override { content = unlocked; }
    void makeKeyAndOrderFront() override { ++fronted; }
    void selectSidebarNode(int, int) override {}
    int fronted = 0;
    std::optional<bool> content;
};

// The engine makes a fake main window while this lives.
class FakeWindowFactory {
public:
    FakeWindowFactory()
    {
        mainWindowFactory() = [this] {
            made = std::make_shared<FakeMainWindow>();
            return made;
        };
    }
    ~FakeWindowFactory() { mainWindowFactory() = m_saved; }
    std::shared_ptr<FakeMainWindow> made;

private:
    std::function<std::shared_ptr<QObject>()> m_saved = mainWindowFactory();
};

ApplyOutcome outcomeOf(ApplyOutcome::Result result, bool refused = false, const QString &error = {})
{
    ApplyOutcome outcome;
    outcome.result = result;
    outcome.refused = refused;
    outcome.errorText = error;
    return outcome;
}

TEST_F(MainBlockList, AdditionTable)
{
    struct Case {
        const char *name;
        QStringList present;
        QStringList texts;
        QStringList added, alreadyPresent, notAddresses;
        const char *message;
    };
    const Case cases[] = {
        {"same address twice", {}, {"203.0.113.5", "203.0.113.5"}, {"203.0.113.5"}, {"203.0.113.5"}, {},
         "IP Address 203.0.113.5 has been added to Tarvo Main Block List"},
        {"already listed", {"10.0.0.1"}, {"10.0.0.1"}, {}, {"10.0.0.1"}, {},
         "No address has been added to Tarvo Main Block List"},
        {"launch word and an address", {}, {"blacklist", "10.0.0.1"}, {"10.0.0.1"}, {}, {"blacklist"},
         "IP Address 10.0.0.1 has been added to Tarvo Main Block List"},
        {"blocks and IPv6", {"10.0.0.0/8"}, {"10.0.0.0/8", "2001:db8::/32", "2001:db8::1"},
         {"2001:db8::/32", "2001:db8::1"}, {"10.0.0.0/8"}, {},
         "IP Address 2001:db8::/32,2001:db8::1 has been added to Tarvo Main Block List"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        for (const auto &p : c.present)
            entries << TVAddress::make(p);
        alerts.clear();
        capture.clear();
        applies = 0;
        const BlockListAddition r = TRVInteractions::addToMainBlockListNow(c.texts);
        EXPECT_EQ(r.added, c.added);
        EXPECT_EQ(r.alreadyPresent, c.alreadyPresent);
        EXPECT_EQ(r.notAddresses, c.notAddresses);
        EXPECT_EQ(entryTexts(), c.present + c.added);
        EXPECT_EQ(applies, 1);   // applied once, even when nothing was new
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, QString::fromLatin1(c.message));
        EXPECT_EQ(alerts[0].iconName, QStringLiteral("tarvo"));
        EXPECT_EQ(alerts[0].informativeText.contains(QStringLiteral("Already in the list: ") + c.alreadyPresent.join(',')),
                  !c.alreadyPresent.isEmpty());
        QStringList quoted;
        for (const QString &text : c.notAddresses)
            quoted << QChar(0x201C) + text + QChar(0x201D);
        EXPECT_EQ(alerts[0].informativeText.contains(QStringLiteral("Not an address, not added: ") + quoted.join(", ")),
                  !c.notAddresses.isEmpty());
        QStringList expectedPrints{QStringLiteral("adding %1 addresses to Tarvo Black List...").arg(c.texts.size())};
        for (const auto &t : c.texts)
            expectedPrints << QStringLiteral("address ") + t;
        EXPECT_EQ(capture.prints(), expectedPrints);
    }
}

// The alert follows the helper's answers: "added" only when PF loaded the
// rules and the configuration was saved. Entries PF did not take leave the
// list again, so no later apply or save carries them out.
TEST_F(MainBlockList, AddedIsSaidOnlyOnceTheHelperAppliedAndSaved)
{
    using R = ApplyOutcome::Result;
    using S = ConfigurationSave::Result;
    const QString added = QStringLiteral("IP Address 192.0.2.7 has been added to Tarvo Main Block List");
    const QString notAdded = QStringLiteral("No address has been added to Tarvo Main Block List");
    struct Case {
        const char *name;
        ApplyOutcome apply;
        ConfigurationSave save;
        QString message;
        const char *informative;   // a part of the informative text
        bool kept;
        int saves;
    };
    const Case cases[] = {
        {"applied and saved", loadedOutcome(), saveOf(S::saved), added, "are blocked", true, 1},
        {"apply refused", outcomeOf(R::notSent, true), saveOf(S::saved),
         QStringLiteral("Only an administrator can add addresses to the Main Block List"), "Not added: 192.0.2.7,10.0.0.1",
         false, 0},
        {"no helper", outcomeOf(R::notSent, false, QStringLiteral("Connection invalid")), saveOf(S::saved), notAdded,
         "Tarvo Helper could not be asked: Connection invalid", false, 0},
        {"rules rejected", outcomeOf(R::rejected, false, QStringLiteral("pf.conf:3: syntax error")), saveOf(S::saved),
         notAdded, "PF refused the rules: pf.conf:3: syntax error", false, 0},
        {"save refused", loadedOutcome(), saveOf(S::refused),
         QStringLiteral("Only an administrator can save the Tarvo configuration"), "is not saved", true, 1},
        {"save failed", loadedOutcome(), saveOf(S::failed, QStringLiteral("No space left on device")),
         QStringLiteral("The Tarvo configuration could not be saved"),
         "192.0.2.7 is blocked by the rules PF runs now, but is not saved in the Tarvo configuration. Tarvo Helper "
         "could not save the configuration file at /Library/Application Support/Tarvo/Configuration/tarvo.conf: "
         "No space left on device.", true, 1},
        {"the file saved since by another configurator", loadedOutcome(), saveOf(S::savedSince),
         QStringLiteral("The Tarvo configuration could not be saved"),
         "was saved again, by another Tarvo Configurator or administrator, since this one read it; it is not "
         "written over.", true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        entries = {TVAddress::make(QStringLiteral("10.0.0.1"))};
        alerts.clear();
        applies = saves = 0;
        applyAnswer = c.apply;
        saveAnswer = c.save;
        TRVInteractions::addToMainBlockListNow({QStringLiteral("192.0.2.7"), QStringLiteral("10.0.0.1")});
        EXPECT_EQ(applies, 1);
        EXPECT_EQ(saves, c.saves);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_TRUE(alerts[0].informativeText.contains(QLatin1String(c.informative)))
            << alerts[0].informativeText.toStdString();
        EXPECT_EQ(entryTexts(), c.kept ? QStringList({"10.0.0.1", "192.0.2.7"}) : QStringList{"10.0.0.1"});
    }

    // Nothing is said before the answers: not after the apply, not before the save.
    entries.clear();
    alerts.clear();
    holdAnswers = true;
    TRVInteractions::addToMainBlockListNow({QStringLiteral("192.0.2.7")});
    ASSERT_TRUE(heldApply);
    EXPECT_TRUE(alerts.isEmpty());
    std::exchange(heldApply, nullptr)(loadedOutcome());
    ASSERT_TRUE(heldSave);
    EXPECT_TRUE(alerts.isEmpty());
    std::exchange(heldSave, nullptr)(saveOf(ConfigurationSave::Result::saved));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, added);

    // An apply or a save the helper never answers within the strip's limit
    // is told as such; an answer after that changes nothing.
    const auto limit = std::exchange(TRVInteractions::answerTimeout(), std::chrono::milliseconds(50));
    struct Silent {
        const char *name;
        bool applyAnswered;
        QString message;
        const char *informative;
        QStringList kept;
    } silent[] = {
        {"apply", false, notAdded, "Tarvo Helper did not answer.", {}},
        {"save", true, QStringLiteral("The Tarvo configuration could not be saved"),
         "Tarvo Helper did not answer. 192.0.2.7 is blocked by the rules PF runs now, but is not saved",
         {QStringLiteral("192.0.2.7")}},
    };
    for (const auto &c : silent) {
        SCOPED_TRACE(c.name);
        entries.clear();
        alerts.clear();
        applies = 0;
        TRVInteractions::addToMainBlockListNow({QStringLiteral("192.0.2.7")});
        ASSERT_TRUE(heldApply);
        if (c.applyAnswered) {
            std::exchange(heldApply, nullptr)(loadedOutcome());
            ASSERT_TRUE(heldSave);
        }
        ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
        EXPECT_EQ(alerts[0].message, c.message);
        EXPECT_TRUE(alerts[0].informativeText.contains(QLatin1String(c.informative)))
            << alerts[0].informativeText.toStdString();
        EXPECT_EQ(entryTexts(), c.kept);
        if (heldApply)
            std::exchange(heldApply, nullptr)(loadedOutcome());
        if (heldSave)
            std::exchange(heldSave, nullptr)(saveOf(ConfigurationSave::Result::saved));
        EXPECT_EQ(alerts.size(), 1);
        EXPECT_EQ(entryTexts(), c.kept);
        heldSave = nullptr;
        // PF loaded an address the list no longer holds: the rules are
        // sent again from the list, and a failure to do so is told.
        EXPECT_EQ(applies, c.applyAnswered ? 1 : 2);
        if (heldApply)
            std::exchange(heldApply, nullptr)(outcomeOf(ApplyOutcome::Result::rejected, false, QStringLiteral("busy")));
        ASSERT_EQ(alerts.size(), c.applyAnswered ? 1 : 2);
        if (!c.applyAnswered) {
            EXPECT_EQ(alerts[1].message, QStringLiteral("192.0.2.7 is still blocked by the rules PF runs"));
            EXPECT_TRUE(alerts[1].informativeText.contains(QStringLiteral("PF refused the rules: busy")));
        }
    }
    // The rules sent again and loaded leave nothing to tell.
    entries.clear();
    alerts.clear();
    TRVInteractions::addToMainBlockListNow({QStringLiteral("192.0.2.8")});
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }));
    std::exchange(heldApply, nullptr)(loadedOutcome());
    ASSERT_TRUE(heldApply);
    std::exchange(heldApply, nullptr)(loadedOutcome());
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(entries.isEmpty());
    TRVInteractions::answerTimeout() = limit;
}

// The helper's answers come on its connection's queue: the alert that
// tells them is shown on the main thread, so that no answer of the helper
// waits behind a person who has not answered yet.
TEST_F(MainBlockList, TheHelpersAnswerNeverWaitsOnTheAlertItTells)
{
    std::atomic<bool> shownOnMain{false};
    std::atomic<int> shown{0};
    alertPresenter() = [&](const TRVAlert &) {
        shownOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++shown;
        return 0;
    };
    holdAnswers = true;
    TRVInteractions::addToMainBlockListNow({QStringLiteral("192.0.2.9")});
    std::exchange(heldApply, nullptr)(loadedOutcome());
    ASSERT_TRUE(heldSave);
    std::thread connectionQueue([save = std::exchange(heldSave, nullptr)] {
        save(saveOf(ConfigurationSave::Result::saved));
    });
    connectionQueue.join();
    ASSERT_TRUE(waitUntil([&] { return shown.load() == 1; }));
    EXPECT_TRUE(shownOnMain.load());
}

// A viewer hears back only from a configurator that took its addresses;
// otherwise it learns, after a while, that nobody did, and tells so.
TEST_F(MainBlockList, AHandoffIsToldTakenOnlyWhenAConfiguratorTookIt)
{
    administratorLock().authorizationViewDidAuthorize();
    ASSERT_TRUE(defaultCentreHearsThisRoot());
    bool believed = false;
    TRVInteractions listener(&DistributedNotificationCenter::defaultCenter(),
                             [&](const DistributedNotification &) { return believed; });
    listener.startObserving();
    const struct {
        bool believed;
        bool taken;
        QStringList entries;
    } cases[] = {{false, false, {}}, {true, true, {QStringLiteral("198.51.100.7")}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.believed);
        believed = c.believed;
        std::optional<bool> told;
        blocklist::performBlockListHandoff(blocklist::Post{{QStringLiteral("198.51.100.7")}},
                                           [&](bool taken) { told = taken; }, std::chrono::milliseconds(1000));
        ASSERT_TRUE(waitUntil([&] { return told.has_value(); }));
        EXPECT_EQ(*told, c.taken);
        // The configurator adds them once the viewer's confirmation reaches it.
        if (c.taken)
            EXPECT_TRUE(waitUntil([&] { return entryTexts() == c.entries; })) << entryTexts().join(' ').toStdString();
        else
            EXPECT_EQ(entryTexts(), c.entries);
    }
}

// A viewer that finds a copy still starting (its record is written before
// its start ends) is answered "taken", and what it confirms waits with the
// start's own addresses, for the prompt or question the start opens with.
TEST_F(MainBlockList, AConfiguratorStillStartingTakesAHandoffForItsStart)
{
    administratorLock().authorizationViewDidAuthorize();
    ASSERT_TRUE(defaultCentreHearsThisRoot());
    TRVInteractions listener(&DistributedNotificationCenter::defaultCenter(),
                             [](const DistributedNotification &) { return true; });
    listener.listenForHandoffs();
    pendingBlockListAddresses() = {QStringLiteral("192.0.2.20")};
    std::optional<bool> told;
    blocklist::performBlockListHandoff(blocklist::Post{{QStringLiteral("198.51.100.20")}},
                                       [&](bool taken) { told = taken; }, std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return told.has_value(); }));
    EXPECT_TRUE(*told);
    EXPECT_TRUE(waitUntil([&] { return pendingBlockListAddresses().size() == 2; }));
    EXPECT_EQ(pendingBlockListAddresses(),
              (QStringList{QStringLiteral("192.0.2.20"), QStringLiteral("198.51.100.20")}));
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    pendingBlockListAddresses().clear();

    // Started, the next one is carried out as it comes.
    listener.startObserving();
    told.reset();
    blocklist::performBlockListHandoff(blocklist::Post{{QStringLiteral("198.51.100.21")}},
                                       [&](bool taken) { told = taken; }, std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return told.has_value(); }));
    EXPECT_TRUE(*told);
    EXPECT_TRUE(waitUntil([&] { return entryTexts() == QStringList{QStringLiteral("198.51.100.21")}; }))
        << entryTexts().join(' ').toStdString();
    EXPECT_TRUE(pendingBlockListAddresses().isEmpty());
}

// A viewer may end as soon as it has confirmed (its user quit it): the
// configurator, which believed it at the offer, still carries the addresses
// out. A confirmation from a process that still runs and is no longer
// believed (another program under that pid, or the viewer after an exec)
// is refused.
TEST_F(MainBlockList, AViewerThatEndsRightAfterItsConfirmationIsStillCarriedOut)
{
    administratorLock().authorizationViewDidAuthorize();
    ASSERT_TRUE(defaultCentreHearsThisRoot());
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends);
        entries.clear();
        QProcess viewer;
        int looks = 0;
        TRVInteractions listener(&DistributedNotificationCenter::defaultCenter(), [&](const DistributedNotification &) {
            // Believed at the offer; at the confirmation the look fails, the
            // viewer gone by then or not.
            if (looks++ == 0)
                return true;
            if (ends)
                viewer.waitForFinished(20000);
            return false;
        });
        listener.startObserving();
        const QString address = ends ? QStringLiteral("198.51.100.30") : QStringLiteral("198.51.100.31");
        QStringList arguments{QString::fromLatin1(kHandoffViewerArgument), address};
        if (!ends)
            arguments << QStringLiteral("--linger");
        viewer.start(QCoreApplication::applicationFilePath(), arguments);
        ASSERT_TRUE(viewer.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return looks >= 2; }, 20000)) << viewer.readAll().toStdString();
        // The viewer was told its hand-off was taken (said after it confirmed,
        // so waited for before a lingering one is ended).
        QByteArray said;
        EXPECT_TRUE(waitUntil([&] {
            said += viewer.readAllStandardOutput();
            return said.contains("taken 1");
        }, 20000)) << said.toStdString();
        if (ends) {
            EXPECT_TRUE(waitUntil([&] { return entryTexts() == QStringList{address}; }))
                << entryTexts().join(' ').toStdString();
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(entries.isEmpty()) << entryTexts().join(' ').toStdString();
            viewer.kill();
        }
        viewer.waitForFinished();
    }
}

// A user who may not change the firewall (not root, no administrator, or
// no longer one) is told at once, and the hand-off is given up: it changes
// nothing then, nor when the lock opens later.
TEST_F(MainBlockList, AHandoffOfAUserWhoMayNotChangeIsRefusedAndNeverCarriedOut)
{
    FakeWindowFactory factory;
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    const QString refusal = QStringLiteral("Only an administrator can add addresses to the Main Block List");
    const auto nothingAdded = [&] {
        return entries.isEmpty() && applies == 0 && saves == 0 &&
               std::none_of(alerts.cbegin(), alerts.cend(),
                            [](const TRVAlert &a) { return a.message.contains(QStringLiteral("has been added")); });
    };

    // Unlocked, the user's rights gone while it runs.
    administratorLock().authorizationViewDidAuthorize();
    userMayChange = false;
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.7")}, TRVInteractions::Source::Confirmed);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, refusal);
    EXPECT_TRUE(alerts[0].informativeText.contains(QStringLiteral("192.0.2.7")));
    EXPECT_TRUE(nothingAdded());

    // Locked: the locked window comes forward with the refusal, and an
    // unlock by an administrator later finds nothing waiting.
    administratorLock().authorizationViewDidDeauthorize();
    ASSERT_TRUE(factory.made);
    const int fronted = factory.made->fronted;
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.8")}, TRVInteractions::Source::Confirmed);
    EXPECT_EQ(factory.made->fronted, fronted + 1);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].message, refusal);
    userMayChange = true;
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_TRUE(nothingAdded());

    // Waiting for the lock while the rights go: refused when it opens.
    administratorLock().authorizationViewDidDeauthorize();
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.9")}, TRVInteractions::Source::Confirmed);
    EXPECT_EQ(alerts.size(), 2);
    userMayChange = false;
    administratorLock().authorizationViewDidAuthorize();
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[2].message, refusal);
    EXPECT_TRUE(nothingAdded());
}

// The configurator stopped (a busy or swapping machine) past the viewer's
// wait: the viewer says nothing was added, and the configurator, running
// again, carries out nothing of it; a hand-off after that is taken.
TEST_F(MainBlockList, AConfiguratorHeldStoppedPastTheViewersWaitNeverBlocksWhatTheViewerToldNotAdded)
{
    QProcess configurator;
    configurator.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHandoffListenerArgument)});
    ASSERT_TRUE(configurator.waitForStarted());
    QByteArray said;
    const auto hears = [&](const QByteArray &what) {
        said += configurator.readAllStandardOutput();
        return said.contains(what);
    };
    ASSERT_TRUE(waitUntil([&] { return hears("listening\n"); }, 20000)) << said.toStdString();
    ASSERT_TRUE(defaultCentreHearsThisRoot());
    const auto handOff = [](const QString &address, std::chrono::milliseconds wait) {
        const auto taken = std::make_shared<std::optional<bool>>();
        blocklist::performBlockListHandoff(blocklist::Post{{address}}, [taken](bool t) { *taken = t; }, wait);
        waitUntil([&] { return taken->has_value(); }, 20000);
        return *taken;
    };

    ASSERT_EQ(::kill(pid_t(configurator.processId()), SIGSTOP), 0);
    EXPECT_EQ(handOff(QStringLiteral("192.0.2.50"), std::chrono::milliseconds(300)), false);
    ASSERT_EQ(::kill(pid_t(configurator.processId()), SIGCONT), 0);
    // Heard after the first, so the first was handled by then.
    EXPECT_EQ(handOff(QStringLiteral("192.0.2.51"), std::chrono::seconds(10)), true);
    EXPECT_TRUE(waitUntil([&] { return hears("entries 192.0.2.51\n"); }, 20000)) << said.toStdString();
    configurator.kill();
    configurator.waitForFinished();
    said += configurator.readAllStandardOutput();
    EXPECT_FALSE(said.contains("192.0.2.50")) << said.toStdString();
}

// Launch arguments (or posted texts) that are not addresses or networks
// are refused and said as such, never as words of the prompt or alert:
// the prompt names each address on a line and counts the rest.
TEST_F(MainBlockList, TextsThatAreNotAddressesAreRefusedAndShownAsRefused)
{
    FakeWindowFactory factory;
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    const QString trick = QStringLiteral("add nothing.\nTarvo checks its own test address (removed at once):");
    const QStringList arguments{QStringLiteral("/Applications/Tarvo.app/Contents/MacOS/Tarvo"),
                                QStringLiteral("doNotShowMainWindowOnStartup"),
                                QStringLiteral("blacklist"),
                                trick,
                                QStringLiteral("0.0.0.0/0"),
                                QStringLiteral("192.0.2.7\n10.0.0.1"),
                                QStringLiteral("2001:db8::/32")};
    listener.addAddressesToMainBlockList(blacklistArguments(arguments), TRVInteractions::Source::Outside);
    EXPECT_EQ(administratorLock().unlockReason(),
              QStringLiteral("start\n\nWaiting for an administrator to start Tarvo:\nadd to the Main Block List:\n"
                             "0.0.0.0/0\n2001:db8::/32\nrefused, not an address: 2 other texts"));
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(entryTexts(), (QStringList{QStringLiteral("0.0.0.0/0"), QStringLiteral("2001:db8::/32")}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message,
              QStringLiteral("IP Address 0.0.0.0/0,2001:db8::/32 has been added to Tarvo Main Block List"));
    EXPECT_TRUE(alerts[0].informativeText.endsWith(
        QStringLiteral("\nNot an address, not added: \u201Cadd nothing.\\nTarvo checks its own test address "
                       "(removed at o\u2026\u201D, \u201C192.0.2.7\\n10.0.0.1\u201D")))
        << alerts[0].informativeText.toStdString();

    // Nothing but text: said at once; nothing waits for the lock or is applied.
    administratorLock().authorizationViewDidDeauthorize();
    alerts.clear();
    applies = 0;
    listener.addAddressesToMainBlockList({QStringLiteral("text"), QStringLiteral("line\nbreak")},
                                         TRVInteractions::Source::Outside);
    EXPECT_TRUE(administratorLock().waitingWork().isEmpty());
    EXPECT_EQ(applies, 0);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("No address has been added to Tarvo Main Block List"));
    EXPECT_EQ(alerts[0].informativeText,
              QStringLiteral("Not an address, not added: \u201Ctext\u201D, \u201Cline\\nbreak\u201D"));
}

// Everything from outside that is not a believed program's confirmed
// hand-off (an open's "blacklist" arguments, an unconfirmed post) adds
// nothing until an administrator says yes to a question naming each
// address in the open window, its default "Don't Add"; locked, only a
// prompt that named them opens the lock for them, and what came while the
// prompt showed is asked again in the open window.
TEST_F(MainBlockList, WhatComesFromOutsideIsAddedOnlyOnceAnAdministratorAgreed)
{
    FakeWindowFactory factory;
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    const QString hidden = QStringLiteral("doNotShowMainWindowOnStartup");
    const QString word = QStringLiteral("blacklist");
    const QString question = QStringLiteral("Add to Tarvo Main Block List?");
    const auto questions = [&] {
        QList<TRVAlert> asked;
        for (const TRVAlert &alert : alerts)
            if (alert.message == question)
                asked.append(alert);
        return asked;
    };

    // Still starting: kept for the start, which names them in its prompt.
    pendingBlockListAddresses() = {QStringLiteral("192.0.2.6")};
    listener.openedAgain({hidden, word, QStringLiteral("192.0.2.7")});
    EXPECT_EQ(pendingBlockListAddresses(), (QStringList{QStringLiteral("192.0.2.6"), QStringLiteral("192.0.2.7")}));
    pendingBlockListAddresses().clear();
    listener.startObserving();

    // Open: asked, and "Don't Add" (the default, and Return) adds nothing.
    administratorLock().authorizationViewDidAuthorize();
    for (const int button : {0, -1, 1}) {
        SCOPED_TRACE(button);
        alerts.clear();
        answer = button;
        listener.openedAgain({hidden, word, QStringLiteral("0.0.0.0/0"), QStringLiteral("2001:db8::/32")});
        EXPECT_TRUE(entries.isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !questions().isEmpty(); }));
        const TRVAlert asked = questions().first();
        EXPECT_TRUE(asked.informativeText.contains(QStringLiteral("\n0.0.0.0/0\n2001:db8::/32\n")))
            << asked.informativeText.toStdString();
        EXPECT_EQ(asked.buttons, (QStringList{QStringLiteral("Don't Add"), QStringLiteral("Add")}));
        const QStringList expected = button == 1 ? QStringList{QStringLiteral("0.0.0.0/0"), QStringLiteral("2001:db8::/32")}
                                                 : QStringList{};
        EXPECT_EQ(entryTexts(), expected);
    }
    entries.clear();
    // An open without the word adds nothing and asks nothing.
    alerts.clear();
    listener.openedAgain({QStringLiteral("192.0.2.9")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(alerts.isEmpty());

    // Locked: the lock's prompt names what waits; what came while it showed
    // is not carried out by its password, but asked in the open window.
    administratorLock().authorizationViewDidDeauthorize();
    answer = 0;
    alerts.clear();
    listener.openedAgain({hidden, word, QStringLiteral("192.0.2.10")});
    EXPECT_EQ(administratorLock().lockPromptDetails(),
              QStringLiteral("Waiting for an administrator to unlock Tarvo:\nadd to the Main Block List:\n192.0.2.10"));
    listener.openedAgain({hidden, word, QStringLiteral("192.0.2.11")});
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.12")}, TRVInteractions::Source::Confirmed);
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(entryTexts(), QStringList{QStringLiteral("192.0.2.10")});
    ASSERT_TRUE(waitUntil([&] { return questions().size() == 2; }));
    EXPECT_TRUE(questions()[0].informativeText.contains(QStringLiteral("\n192.0.2.11\n")));
    EXPECT_TRUE(questions()[1].informativeText.contains(QStringLiteral("\n192.0.2.12\n")));
    EXPECT_EQ(entryTexts(), QStringList{QStringLiteral("192.0.2.10")});

    // Opened with no prompt at all (root, who has no password to give):
    // nothing from outside was named, so it is asked; a confirmed one runs.
    administratorLock().authorizationViewDidDeauthorize();
    entries.clear();
    alerts.clear();
    listener.openedAgain({hidden, word, QStringLiteral("192.0.2.13")});
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.14")}, TRVInteractions::Source::Confirmed);
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(entryTexts(), QStringList{QStringLiteral("192.0.2.14")});
    ASSERT_TRUE(waitUntil([&] { return questions().size() == 1; }));
    EXPECT_TRUE(questions()[0].informativeText.contains(QStringLiteral("\n192.0.2.13\n")));
    EXPECT_EQ(entryTexts(), QStringList{QStringLiteral("192.0.2.14")});
}

TEST_F(MainBlockList, WithoutTheListNothingHappens)
{
    haveList = false;
    const auto r = TRVInteractions::addToMainBlockListNow({QStringLiteral("10.0.0.1")});
    EXPECT_TRUE(r.added.isEmpty());
    EXPECT_EQ(applies, 0);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(capture.prints(), QStringList{QStringLiteral("adding 1 addresses to Tarvo Black List...")});
}

TEST_F(MainBlockList, AddressesWaitForTheAdministrator)
{
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    listener.addAddressesToMainBlockList({QStringLiteral("10.0.0.1")}, TRVInteractions::Source::Confirmed);
    listener.addAddressesToMainBlockList({QStringLiteral("10.0.0.2")}, TRVInteractions::Source::Confirmed);
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(applies, 0);
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(entryTexts(), (QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")}));
    EXPECT_EQ(applies, 2);
    // While open, an addition happens at once; after closing it waits again.
    listener.addAddressesToMainBlockList({QStringLiteral("10.0.0.3")}, TRVInteractions::Source::Confirmed);
    EXPECT_EQ(entries.size(), 3);
    administratorLock().authorizationViewDidDeauthorize();
    listener.addAddressesToMainBlockList({QStringLiteral("10.0.0.4")}, TRVInteractions::Source::Confirmed);
    EXPECT_EQ(entries.size(), 3);
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(entries.size(), 4);
}

TEST_F(MainBlockList, NotificationsFromThePosterCheckedByItsKernelPid)
{
    administratorLock().authorizationViewDidAuthorize();
    DistributedNotificationCenter center;
    QList<pid_t> asked;
    bool accept = false;
    TRVInteractions listener(&center, [&](const DistributedNotification &n) {
        asked << n.senderProcessIdentifier;
        // The sender's identity is bound when the notification arrives.
        EXPECT_FALSE(n.senderAuditToken.isEmpty());
        return accept;
    });
    listener.startObserving();
    DistributedNotificationCenter poster;
    const QVariantMap info{{QStringLiteral("addresses"), QVariantList{QStringLiteral("198.51.100.7")}}};

    ASSERT_TRUE(poster.postNotificationName(kAddAddressToTarvoBlackList, QString(), info));
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0], ::getpid());
    EXPECT_TRUE(entries.isEmpty());

    // Believed but never confirmed: added only once the question is answered yes.
    accept = true;
    answer = 1;
    ASSERT_TRUE(poster.postNotificationName(kAddAddressToTarvoBlackList, QString(), info));
    ASSERT_TRUE(waitUntil([&] { return entries.size() == 1; }));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Add to Tarvo Main Block List?"));
    EXPECT_EQ(applies, 1);
}

TEST_F(MainBlockList, MalformedNotificationsAreIgnored)
{
    administratorLock().authorizationViewDidAuthorize();
    capture.clear();
    int asked = 0;
    TRVInteractions listener(nullptr, [&](const DistributedNotification &) {
        ++asked;
        return true;
    });
    const std::optional<QVariantMap> infos[] = {
        std::nullopt,
        QVariantMap{},
        QVariantMap{{QStringLiteral("addresses"), QStringLiteral("10.0.0.1")}},
        QVariantMap{{QStringLiteral("addresses"), QVariantList{QStringLiteral("10.0.0.1"), qlonglong(3)}}},
    };
    for (const auto &info : infos)
        listener.addAddressToTarvoBlackList({kAddAddressToTarvoBlackList, {}, info, ::getpid(), ::getuid()});
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_TRUE(capture.prints().isEmpty());
}

TEST_F(MainBlockList, ShowMainWindowMakesItWhenMissing)
{
    FakeWindowFactory factory;
    std::shared_ptr<FakeMainWindow> &made = factory.made;
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return false; });
    listener.showMainTarvoWindow({kShowMainTarvoWindow, {}, std::nullopt, 0, 0});
    ASSERT_TRUE(made);
    EXPECT_EQ(made->fronted, 1);
    EXPECT_EQ(mainWindow().as<QObject>(), made);
    // The second time the same window comes forward.
    listener.showMainWindow();
    EXPECT_EQ(made->fronted, 2);
}

// Addresses handed over while the lock is closed (the configurator started
// only to take them shows no window) bring the locked window forward; a
// refused unlock says they were not added, an unlock adds them.
TEST_F(MainBlockList, LockedAdditionsShowTheLockAndTellARefusal)
{
    FakeWindowFactory factory;
    std::shared_ptr<FakeMainWindow> &made = factory.made;
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    EXPECT_EQ(administratorLock().unlockReason(), QStringLiteral("start"));
    listener.addAddressesToMainBlockList({QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")},
                                         TRVInteractions::Source::Confirmed);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->fronted, 1);
    // The prompt that opens the lock names what waits for it.
    EXPECT_TRUE(administratorLock().unlockReason().contains(
        QStringLiteral("add to the Main Block List:\n10.0.0.1\n10.0.0.2")))
        << administratorLock().unlockReason().toStdString();
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    administratorLock().unlockRefused();
    EXPECT_TRUE(entries.isEmpty());
    EXPECT_EQ(applies, 0);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("No address has been added to Tarvo Main Block List"));
    EXPECT_TRUE(alerts[0].informativeText.contains(QStringLiteral("10.0.0.1,10.0.0.2")))
        << alerts[0].informativeText.toStdString();
    // What was given up stays given up.
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_TRUE(entries.isEmpty());

    administratorLock().authorizationViewDidDeauthorize();
    listener.addAddressesToMainBlockList({QStringLiteral("10.0.0.3")}, TRVInteractions::Source::Confirmed);
    EXPECT_EQ(made->fronted, 2);
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(entryTexts(), QStringList{QStringLiteral("10.0.0.3")});
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].message, QStringLiteral("IP Address 10.0.0.3 has been added to Tarvo Main Block List"));
}

TEST_F(MainBlockList, AnotherUsersPostsChangeNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to post as another user";
    administratorLock().authorizationViewDidAuthorize();
    std::shared_ptr<FakeMainWindow> made;
    const auto savedFactory = mainWindowFactory();
    mainWindowFactory() = [&] {
        made = std::make_shared<FakeMainWindow>();
        return made;
    };
    DistributedNotificationCenter center;
    TRVInteractions listener(&center);   // the check every observer makes
    listener.startObserving();
    DistributedNotificationCenter poster;
    const QVariantMap info{{QStringLiteral("addresses"), QVariantList{QStringLiteral("198.51.100.7")}}};
    {
        notifytest::PostAsUser block(65534, kAddAddressToTarvoBlackList, QString(), info);
        notifytest::PostAsUser show(65534, kShowMainTarvoWindow);
        ASSERT_TRUE(block.sent() && show.sent()) << block.problem() << "; " << show.problem();
        // Root's post follows them: once it is handled, so are they.
        ASSERT_TRUE(poster.postNotificationName(kShowMainTarvoWindow));
        ASSERT_TRUE(waitUntil([&] { return made && made->fronted >= 1; }));
    }
    EXPECT_EQ(made->fronted, 1);
    EXPECT_TRUE(entries.isEmpty());
    answer = 1;   // root's own post, unconfirmed: taken once the question is answered yes
    ASSERT_TRUE(poster.postNotificationName(kAddAddressToTarvoBlackList, QString(), info));
    EXPECT_TRUE(waitUntil([&] { return entries.size() == 1; }));
    mainWindowFactory() = savedFactory;
}

TEST_F(MainBlockList, LockOpensAndClosesTheMainWindow)
{
    auto window = std::make_shared<FakeMainWindow>();
    mainWindow().set(window);
    administratorLock().authorizationViewDidAuthorize();
    EXPECT_EQ(window->content, true);
    EXPECT_TRUE(administratorLock().authorizationViewShouldDeauthorize());
    administratorLock().authorizationViewDidDeauthorize();
    EXPECT_EQ(window->content, false);
    administratorLock().authorizationViewReleasedAuthorization();
    EXPECT_EQ(capture.prints(), (QStringList{QStringLiteral("TARVO AUTH: auth"), QStringLiteral("TARVO AUTH: user requested deauth"),
                                             QStringLiteral("TARVO AUTH: deauth"), QStringLiteral("TARVO AUTH: releasing auth...")}));
}

TEST(BlacklistArguments, WhereverTheWordStands)
{
    struct Case {
        QStringList arguments;
        QStringList expected;
    };
    const QString p = QStringLiteral("/Applications/Tarvo.app/Contents/MacOS/Tarvo");
    const Case cases[] = {
        {{p, "blacklist", "10.0.0.1", "10.0.0.2"}, {"10.0.0.1", "10.0.0.2"}},
        {{p, "doNotShowMainWindowOnStartup", "blacklist", "10.0.0.1"}, {"10.0.0.1"}},
        {{p, "blacklist", "10.0.0.1", "selectInboundRulesSection"}, {"10.0.0.1"}},
        {{p, "10.0.0.9"}, {}},
        {{"blacklist", "10.0.0.9"}, {}},   // the program path is never the word
        {{p, "blacklist"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(' ')));
        EXPECT_EQ(blacklistArguments(c.arguments), c.expected);
    }
}

} // namespace

int runHandoffListener()
{
    // A configurator whose helper answers at once; it says what it did.
    QList<TVAddress::Ptr> entries;
    mainBlockListAccess() = {[&] { return &entries; }, [](ApplyDone applied) { applied(loadedOutcome()); },
                             [](std::function<void(const ConfigurationSave &)> answered) {
                                 answered(saveOf(ConfigurationSave::Result::saved));
                             },
                             [] {}, [] { return true; }};
    alertPresenter() = [&](const TRVAlert &alert) {
        QStringList texts;
        for (const TVAddress::Ptr &entry : entries)
            texts << entry->address;
        std::printf("alert %s\nentries %s\n", qPrintable(alert.message), qPrintable(texts.join(u',')));
        std::fflush(stdout);
        return 0;
    };
    administratorLock().authorizationViewDidAuthorize();
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    listener.startObserving();
    std::printf("listening\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int runHandoffViewer(const QString &address, bool linger)
{
    blocklist::performBlockListHandoff(
        blocklist::Post{{address}},
        [linger](bool taken) {
            std::printf("taken %d\n", int(taken));
            std::fflush(stdout);
            if (!linger)
                QCoreApplication::exit(0);
        },
        std::chrono::seconds(20));
    return QCoreApplication::exec();
}

#include "model/TRVList.h"

namespace {

TEST(MainBlockListLookup, FirstListOfTheBlockType)
{
    TestRoot root;
    const auto savedLists = allLists();
    auto pass = TRVList::make(TRVList::MainPassList);
    auto block = TRVList::make(TRVList::MainBlockList);
    auto secondBlock = TRVList::make(TRVList::MainBlockList);
    allLists() = {};
    EXPECT_EQ(mainBlockListAccess().entries(), nullptr);
    allLists() = {pass, block, secondBlock};
    EXPECT_EQ(mainBlockListAccess().entries(), &block->addresses.typed());
    allLists() = savedLists;
}

} // namespace
