// The configurator's saves of its configuration file, against the real
// helper: a file that another administrator's configurator saved after this
// one read it is never written over in silence (the Apply asks; a hand-off,
// with nobody to ask, keeps that file and says so), and a save the disk has
// no room for is told with the helper's cause.
#include "ConfiguratorHelperFixture.h"

#include "configurator/engine/mainwindow/HelperApplyRequests.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/startup/TRVAdministratorLock.h"
#include "configurator/engine/startup/TRVInteractions.h"
#include "model/TRVList.h"
#include "model/TRVPipe.h"
#include "model/state/FirewallModel.h"
#include "model/store/ConfigurationFile.h"
#include "ui/common/AlertPresenter.h"

namespace {

class ConfigurationSaveEndToEndTest : public ConfiguratorHelperTest {
protected:
    void SetUp() override
    {
        ConfiguratorHelperTest::SetUp();
        if (HasFatalFailure())
            return;
        root.writeFile(QStringLiteral("/etc/pf.anchors/com.apple"), {});
        ASSERT_TRUE(QDir().mkpath(folder()));
        // Read as at the configurator's start: no file at the default
        // location of this root. What this process remembers of the file is
        // else an earlier test's, in that test's root, which the helper
        // takes for a file saved since.
        ASSERT_FALSE(configuration().loadDefaultConfiguration());
        const std::optional<QString> error = loadCarriedConfiguration(applicationResources());
        ASSERT_FALSE(error) << error->toStdString();
        // This configurator's file, saved and read back as at its start.
        ASSERT_TRUE(configuration().saveToDefaultLocation().saved());
        ASSERT_TRUE(configuration().loadDefaultConfiguration());
        administratorLock().unlockedByLocalAuthentication();
    }
    void TearDown() override
    {
        servicesLibraryPathOverride().clear();
        if (administratorLock().isUnlocked())
            administratorLock().authorizationViewDidDeauthorize();
        ConfiguratorHelperTest::TearDown();
    }
    static QString folder() { return QFileInfo(sysPath(kDefaultConfigurationPath)).absolutePath(); }
    static QByteArray configurationFile()
    {
        QFile file(sysPath(kDefaultConfigurationPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The Main Block List's addresses in the saved file, loaded as the next
    // start loads it.
    static QStringList savedBlockList()
    {
        if (configuration().load(sysPath(kDefaultConfigurationPath)))
            return {QStringLiteral("not loadable")};
        QStringList listed;
        if (const QList<TVAddress::Ptr> *entries = mainBlockListAccess().entries())
            for (const TVAddress::Ptr &entry : *entries)
                listed.append(entry->address);
        return listed;
    }
    // The Apply's save, waited for until it saved (`saves`) or told why
    // not; whether it saved.
    bool applySave(bool saves)
    {
        bool saved = false;
        const qsizetype before = alerts.size();
        HelperApplyRequests().saveConfiguration([&] { saved = true; });
        runUntil([&] { return saves ? saved : alerts.size() > before; });
        return saved;
    }

    QList<TRVAlert> alerts;
    QList<int> answers;
    testhelpers::ScopedValue<AlertPresenter> presenter{alertPresenter(), [this](TRVAlert &alert) {
                                                           alerts.append(alert);
                                                           return answers.isEmpty() ? 0 : answers.takeFirst();
                                                       }};
};

TEST_F(ConfigurationSaveEndToEndTest, AConfigurationSavedByAnotherConfiguratorIsNeverWrittenOverInSilence)
{
    // Another administrator's configurator saves its own configuration
    // through the helper: one more address in the Main Block List.
    QList<TVAddress::Ptr> *entries = mainBlockListAccess().entries();
    ASSERT_TRUE(entries);
    entries->append(TVAddress::make(QStringLiteral("198.51.100.9")));
    const QByteArray payload = configuration().configurationData(configuration().collectObjects());
    entries->removeLast();
    bool theirsSaved = false;
    xpcHelper().synchronousProxy()->saveTarvoConfigurationWithConf(
        payload, sysPath(kDefaultConfigurationPath), [&](bool saved) { theirsSaved = saved; });
    ASSERT_TRUE(theirsSaved);
    const QByteArray theirs = configurationFile();

    // A hand-off: PF blocks the address, their file stays, and it says why.
    TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
    listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.77")}, TRVInteractions::Source::Confirmed);
    ASSERT_TRUE(runUntil([&] { return !alerts.isEmpty(); }));
    EXPECT_EQ(alerts[0].message, QStringLiteral("The Tarvo configuration could not be saved"));
    EXPECT_TRUE(alerts[0].informativeText.contains(QStringLiteral("since this one read it; it is not written over")))
        << alerts[0].informativeText.toStdString();
    EXPECT_TRUE(pfctlLines({"-t", "_blocklist", "-T", "show"}).contains(QStringLiteral("192.0.2.77")));
    EXPECT_EQ(configurationFile(), theirs);

    // The Apply's save asks: kept the first time, replaced the second.
    answers = {0};
    EXPECT_FALSE(applySave(false));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].message, QStringLiteral("The Tarvo configuration was saved again"));
    EXPECT_EQ(configurationFile(), theirs);
    answers = {1};
    EXPECT_TRUE(applySave(true));
    EXPECT_EQ(alerts.size(), 3);
    EXPECT_EQ(savedBlockList(), QStringList{QStringLiteral("192.0.2.77")});
}

// This configurator's own saves, asked back to back as two hand-offs and an
// Apply do, are all written by the real helper and told saved, each over the
// file the one before left; once another administrator's configurator has
// saved, the next one is told "saved again" by the helper's code and their
// file stays.
TEST_F(ConfigurationSaveEndToEndTest, OwnSavesBackToBackAreAllWrittenAndOnlyAnotherPartysSaveStopsThem)
{
    QList<TVAddress::Ptr> *entries = mainBlockListAccess().entries();
    ASSERT_TRUE(entries);
    std::vector<std::optional<ConfigurationSave>> told(3);
    const auto save = [&](size_t i) {
        mainBlockListAccess().saveConfiguration([&told, i](const ConfigurationSave &outcome) { told[i] = outcome; });
    };
    entries->append(TVAddress::make(QStringLiteral("192.0.2.71")));
    save(0);
    entries->append(TVAddress::make(QStringLiteral("192.0.2.72")));
    save(1);
    // The same address handed over again: nothing new, saved all the same.
    save(2);
    ASSERT_TRUE(runUntil([&] { return told[2].has_value(); }));
    bool applied = false;
    HelperApplyRequests().saveConfiguration([&] { applied = true; });
    ASSERT_TRUE(runUntil([&] { return applied; }));
    for (const std::optional<ConfigurationSave> &outcome : told) {
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->saved()) << outcome->whyNotSaved().toStdString();
    }
    EXPECT_TRUE(alerts.isEmpty());

    // Another administrator's configurator saves.
    const QByteArray payload = configuration().configurationData(configuration().collectObjects());
    bool theirsSaved = false;
    xpcHelper().synchronousProxy()->saveTarvoConfigurationWithConf(
        payload, sysPath(kDefaultConfigurationPath), [&](bool saved) { theirsSaved = saved; });
    ASSERT_TRUE(theirsSaved);
    const QByteArray theirs = configurationFile();
    entries->append(TVAddress::make(QStringLiteral("192.0.2.73")));
    std::optional<ConfigurationSave> after;
    mainBlockListAccess().saveConfiguration([&](const ConfigurationSave &outcome) { after = outcome; });
    ASSERT_TRUE(runUntil([&] { return after.has_value(); }));
    EXPECT_EQ(after->result, ConfigurationSave::Result::savedSince);
    EXPECT_EQ(configurationFile(), theirs);
    EXPECT_EQ(savedBlockList(), (QStringList{QStringLiteral("192.0.2.71"), QStringLiteral("192.0.2.72")}));
}

// A configurator that waits behind its lock (at its start prompt) while
// another administrator saves takes up their file when the lock opens, if
// nothing was changed in it: the hand-off that waited is applied on top of
// their save, never instead of it. Changes of its own are kept, and their
// file is then not written over.
TEST_F(ConfigurationSaveEndToEndTest, ALockedConfiguratorTakesUpAnotherAdministratorsSaveWhenItOpens)
{
    struct Case {
        const char *name;
        bool changedHere;
        QStringList inPF;
        QStringList saved;
        const char *told;
    };
    const Case cases[] = {
        {"nothing changed here", false, {"192.0.2.77", "198.51.100.9"}, {"198.51.100.9", "192.0.2.77"},
         "IP Address 192.0.2.77 has been added to Tarvo Main Block List"},
        {"changed here before it locked", true, {"192.0.2.77"}, {"198.51.100.9"},
         "The Tarvo configuration could not be saved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        // This configurator's file, with an empty list, read as at its start.
        ASSERT_TRUE(mainBlockListAccess().entries());
        mainBlockListAccess().entries()->clear();
        ASSERT_TRUE(configuration().saveToDefaultLocation().saved());
        ASSERT_TRUE(configuration().loadDefaultConfiguration());
        if (c.changedHere)
            allPipes().append(TRVPipe::makePipe(4, 10, true));
        administratorLock().authorizationViewDidDeauthorize();

        QList<TVAddress::Ptr> *entries = mainBlockListAccess().entries();
        ASSERT_TRUE(entries);
        const QList<TVAddress::Ptr> ours = *entries;
        entries->append(TVAddress::make(QStringLiteral("198.51.100.9")));
        const QByteArray payload = configuration().configurationData(configuration().collectObjects());
        *entries = ours;
        bool theirsSaved = false;
        xpcHelper().synchronousProxy()->saveTarvoConfigurationWithConf(
            payload, sysPath(kDefaultConfigurationPath), [&](bool saved) { theirsSaved = saved; });
        ASSERT_TRUE(theirsSaved);

        TRVInteractions listener(nullptr, [](const DistributedNotification &) { return true; });
        listener.addAddressesToMainBlockList({QStringLiteral("192.0.2.77")}, TRVInteractions::Source::Confirmed);
        QCoreApplication::processEvents();
        EXPECT_TRUE(alerts.isEmpty());
        administratorLock().unlockedByLocalAuthentication();
        ASSERT_TRUE(runUntil([&] { return !alerts.isEmpty(); }));
        EXPECT_EQ(alerts[0].message, QString::fromLatin1(c.told));

        QStringList inPF = pfctlLines({"-t", "_blocklist", "-T", "show"});
        for (QString &line : inPF)
            line = line.trimmed();
        inPF.sort();
        EXPECT_EQ(inPF, c.inPF);
        EXPECT_EQ(allPipes().size() == 1, c.changedHere);
        allPipes().clear();
        EXPECT_EQ(savedBlockList(), c.saved);
    }
}

TEST_F(ConfigurationSaveEndToEndTest, AnApplysSaveOnAFullDiskIsToldWithItsCause)
{
    const QByteArray before = configurationFile();
    // The saved file moves onto a small disk of its own, then every byte of
    // that disk is taken.
    const helpertest::SmallDisk disk(folder());
    if (!disk.mounted())
        GTEST_SKIP() << "a small disk could not be mounted (that needs root)";
    root.writeFile(kDefaultConfigurationPath, before);
    ASSERT_TRUE(QFile::setPermissions(sysPath(kDefaultConfigurationPath), QFile::ReadOwner | QFile::WriteOwner |
                                                                             QFile::ReadGroup | QFile::ReadOther));
    // Read again where it now lies: a copy is another file than the one
    // this configurator wrote.
    ASSERT_TRUE(configuration().loadDefaultConfiguration());
    disk.fill();
    allPipes().append(TRVPipe::makePipe(4, 10, true));

    EXPECT_FALSE(applySave(false));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].message, QStringLiteral("The Tarvo configuration could not be saved"));
    EXPECT_TRUE(alerts[0].informativeText.contains(QStringLiteral("No space left on device")))
        << alerts[0].informativeText.toStdString();
    EXPECT_EQ(configurationFile(), before);

    // Room again: the same save works.
    ASSERT_TRUE(disk.free());
    EXPECT_TRUE(applySave(true));
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_NE(configurationFile(), before);
}

} // namespace
