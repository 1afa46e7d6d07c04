/*
 * Exercises the profiles pane and the configuration files behind it: importing a 1.x library,
 * listing, creating, loading, overwriting and deleting profiles, and saving the working
 * configuration. The pane asks its questions through alert and panel presenters, which a script
 * answers here, and sends writes and deletes to a helper. For the pane tests that helper is an
 * object in the same process; for the working file it sits behind a real XPC connection. Model
 * lists, presenters, proxy sources and the shown pane are global, so the fixtures install them
 * before a test and restore or clear them afterwards.
 */
#include "configurator/engine/tests/ConfigurationTestSupport.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "platform/xpc/testing/TestXPCServer.h"

#include "model/store/ConfigurationPayload.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/panes/TRVProfiles.h"
#include "configurator/engine/store/TVConfiguration.h"
#include "configurator/engine/process/ViewSeams.h"
#include "ui/common/AlertPresenter.h"
#include "ui/common/FilePanelPresenter.h"
#include "configurator/engine/clients/XPCHelper.h"

#include "model/TRVBaseRuleContainer.h"
#include "model/TRVGroup.h"
#include "model/TRVList.h"
#include "model/TRVPipe.h"
#include "model/TRVRule.h"
#include "model/TRVService.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/TestRoot.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/XPCListener.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <mutex>

using namespace enginetest;

namespace {

// TARVO_TEST_DATA is joined to the text at compile time, so the build has to define it as a string
// literal.
QString legacyFixture(const char *name)
{
    return QStringLiteral(TARVO_TEST_DATA "/legacy/") + QLatin1String(name);
}

// Every alert the engine shows, answered from a script (0 when the script
// has run out); the same for file panels.
struct Presenters {
    QList<TRVAlert> alerts;
    // Indexes of the buttons pressed, used up from the front. With {"Load Profile", "Cancel"}, 1
    // cancels and 0, also the answer of an empty script, confirms.
    QList<int> answers;
    std::function<void(TRVAlert &)> tick;   // changes check boxes like a user
    QList<TRVFilePanel> panels;
    // An empty optional is a cancelled panel, and so is a script that has run out.
    QList<std::optional<QString>> panelAnswers;

    // Keeps the presenters found in place and installs lambdas that hold this object's address, so
    // it must stay where it is until the destructor puts the old ones back.
    Presenters()
    {
        m_alert = alertPresenter();
        m_panel = filePanelPresenter();
        alertPresenter() = [this](TRVAlert &alert) {
            // tick works on the engine's own alert before the copy is stored, so both the engine
            // and alerts see the boxes as the user left them.
            if (tick)
                tick(alert);
            alerts.append(alert);
            return answers.isEmpty() ? 0 : answers.takeFirst();
        };
        filePanelPresenter() = [this](const TRVFilePanel &panel) {
            panels.append(panel);
            return panelAnswers.isEmpty() ? std::nullopt : panelAnswers.takeFirst();
        };
    }
    ~Presenters()
    {
        alertPresenter() = m_alert;
        filePanelPresenter() = m_panel;
    }
    QStringList messages() const
    {
        QStringList m;
        for (const TRVAlert &a : alerts)
            m.append(a.message);
        return m;
    }

private:
    AlertPresenter m_alert;
    FilePanelPresenter m_panel;
};

// Gives each test a loaded model, a temporary root for system paths, scripted presenters and a
// captured log.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        servicesLibraryPathOverride() = conftest::servicesLibraryFixture();
        // The capture already runs while the model is built. NoHelperNoRequest expects exactly one
        // line in the whole log, so building the model must not log anything.
        capture.emplace();
        conftest::buildLoadableModel();
    }
    void TearDown() override
    {
        // Ends the capture first, so that the clean-up below is not recorded.
        capture.reset();
        servicesLibraryPathOverride().clear();
        setHelperProxySource({});
        // A test may have installed a lambda over its own local variables, which are gone by now,
        // so the source must be replaced before anything asks for a helper again.
        setSynchronousHelperProxySource({});
        // Cleared while the fixture's members, the pane among them, still exist.
        shownPane().clear();
        emptyModelLists();
        configurationLoaded() = false;
    }
    QStringList log() const { return capture->lines(); }
    bool logged(const QString &line) const { return capture->contains(line); }

    // sysPath places system paths beneath this root, so the /Library folders of these tests lie
    // inside it.
    TestRoot root;
    Presenters presenters;
    std::optional<conftest::LogCapture> capture;
};

// Both overloads keep the order of the list, so comparing their result checks the order as well.
QStringList namesOf(const QList<TRVGroup::Ptr> &groups)
{
    QStringList names;
    for (const auto &g : groups)
        names.append(g->name);
    return names;
}

QStringList namesOf(const QList<TRVService::Ptr> &services)
{
    QStringList names;
    for (const auto &s : services)
        names.append(s->name);
    return names;
}

// ---------------------------------------------------------------- 1.x import

using LegacyImport = EngineFixture;

TEST_F(LegacyImport, ReadsCustomGroupsAndServicesInEitherEncoding)
{
    for (const char *file : {"tarvolibrary.xml", "tarvolibrary.bplist"}) {
        SCOPED_TRACE(file);
        // Taken again for each file, since reading must leave the model as it was.
        const qsizetype groupsBefore = allGroups().size();
        const qsizetype servicesBefore = allServices().size();
        const TVLegacyObjects found = TVConfiguration().importLegacyConfiguration(legacyFixture(file));

        // Default, country, "blocked-hosts", undecided and misshapen groups
        // stay behind; a non-Boolean "groupNation" does not make a country.
        EXPECT_EQ(namesOf(found.groups), (QStringList{"office", "lab"}));
        // Stops the test here if the count is wrong, because the lines below index into the list.
        ASSERT_EQ(found.groups.size(), 2);
        EXPECT_FALSE(found.groups[0]->isDefault);
        ASSERT_EQ(found.groups[0]->addresses.size(), 2);
        EXPECT_EQ(found.groups[0]->addresses[1]->address, QStringLiteral("192.0.2.9"));

        // Services: built-ins, no usable port, a missing description, a
        // non-text protocol and a name in use are left out.
        EXPECT_EQ(namesOf(found.services), (QStringList{"web-alt", "signed-port", "tunnel"}));
        ASSERT_EQ(found.services.size(), 3);
        struct Expected {
            QStringList ports;
            QStringList proto;
            QString descr;
        };
        // An empty description is accepted, as the last row shows, while a missing one leaves the
        // service out. Ports stay text, so "+80" keeps its sign.
        const Expected expected[] = {
            {{"80", "443", "8000:8080"}, {"udp", "tcp"}, "Web on odd ports"},
            {{"+80"}, {"icmp"}, "Signs kept as written"},
            {{"1194", "1195"}, {"udp", "tcp"}, ""},
        };
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(found.services[i]->ports, expected[i].ports) << i;
            EXPECT_EQ(found.services[i]->proto, expected[i].proto) << i;
            EXPECT_EQ(found.services[i]->descr, expected[i].descr) << i;
            EXPECT_TRUE(found.services[i]->isCustom) << i;
        }
        // Reading changes nothing.
        EXPECT_EQ(allGroups().size(), groupsBefore);
        EXPECT_EQ(allServices().size(), servicesBefore);
    }
}

TEST_F(LegacyImport, UnreadableLibrariesGiveNothing)
{
    // The length is given because the data starts with a zero byte, where QByteArray would
    // otherwise end it. Eleven is ten characters and the closing zero.
    const QString garbage = root.writeFile(QStringLiteral("/garbage.plist"), QByteArray("\x00\x01 nothing", 11));
    // A property list that reads well but has a dictionary at its root: being readable is not
    // enough.
    const QString dictionary = root.writeFile(QStringLiteral("/dict.plist"), PropertyList::toXml(QVariantMap{{"a", 1}}));
    for (const QString &path : {garbage, dictionary, root.path() + QStringLiteral("/missing.plist")}) {
        const TVLegacyObjects found = TVConfiguration().importLegacyConfiguration(path);
        EXPECT_TRUE(found.groups.isEmpty() && found.services.isEmpty()) << path.toStdString();
    }
}

TEST_F(LegacyImport, PaneAsksAndAppendsWhatWasChosen)
{
    // Puts the library where the pane looks before it asks for a file.
    QFile::copy(legacyFixture("tarvolibrary.xml"), root.makeDir(QStringLiteral("/Library/Preferences")) +
                                                     QStringLiteral("/tarvoapp.tarvolibrary.plist"));
    const qsizetype groupsBefore = allGroups().size();
    const qsizetype servicesBefore = allServices().size();
    TRVProfiles pane;

    // Cancel, then both boxes unticked: nothing changes.
    presenters.answers = {1};
    pane.importTarvo1();
    presenters.tick = [](TRVAlert &a) {
        for (TRVAlertCheckBox &box : a.checkBoxes)
            box.checked = false;
    };
    pane.importTarvo1();
    EXPECT_EQ(allGroups().size(), groupsBefore);
    EXPECT_EQ(allServices().size(), servicesBefore);
    ASSERT_EQ(presenters.alerts.size(), 2);
    // A reference into alerts, so it is used only until the next import appends to that list and
    // may move its elements.
    const TRVAlert &question = presenters.alerts.first();
    EXPECT_TRUE(presenters.panels.isEmpty()) << "the library at its default place needs no panel";
    EXPECT_EQ(question.message, QStringLiteral("Import Tarvo 1.x configuration"));
    EXPECT_EQ(question.informativeText,
              QStringLiteral("Found 3 custom services and 2 custom groups in Tarvo 1.x configuration. Please select "
                             "the items you want to import:"));
    EXPECT_EQ(question.buttons, (QStringList{"Import Selected Items", "Cancel"}));
    EXPECT_EQ(question.iconName, QStringLiteral("tarvo"));
    EXPECT_TRUE(question.sheet);
    ASSERT_EQ(question.checkBoxes.size(), 2);
    // The boxes keep what the user left.
    EXPECT_FALSE(pane.importGroupsChecked);
    EXPECT_FALSE(pane.importServicesChecked);

    // Groups only, then both.
    presenters.tick = [](TRVAlert &a) { a.checkBoxes[0].checked = true; };
    pane.importTarvo1();
    EXPECT_EQ(allGroups().size(), groupsBefore + 2);
    EXPECT_EQ(allServices().size(), servicesBefore);
    // The first box is still ticked from the run before, so this run asks for both. The groups are
    // found again but not added twice.
    presenters.tick = [](TRVAlert &a) { a.checkBoxes[1].checked = true; };
    pane.importTarvo1();
    EXPECT_EQ(allGroups().size(), groupsBefore + 2) << "groups are refused by name when appended";
    EXPECT_EQ(namesOf(allServices().mid(servicesBefore)), (QStringList{"web-alt", "signed-port", "tunnel"}));

    // A third time the services are refused at reading: their box is hidden.
    presenters.tick = {};
    pane.importTarvo1();
    // Taken after the last import, as an earlier reference could be stale.
    const TRVAlert &again = presenters.alerts.last();
    // Groups already in the model are still found when reading and refused only when appended,
    // hence 2 beside 0 services.
    EXPECT_TRUE(again.informativeText.startsWith(QStringLiteral("Found 0 custom services and 2 custom groups in")));
    EXPECT_FALSE(again.checkBoxes[0].hidden);
    EXPECT_TRUE(again.checkBoxes[1].hidden);
    EXPECT_EQ(allGroups().size(), groupsBefore + 2);
    EXPECT_EQ(allServices().size(), servicesBefore + 3);
}

TEST_F(LegacyImport, PaneWithoutLibraryAsksForOne)
{
    TRVProfiles pane;
    const QString notAPlist = root.writeFile(QStringLiteral("/x.plist"), QByteArray("plain text"));
    // One answer for each of the three runs below: cancel, a library with nothing custom in it,
    // and a file that is no property list.
    presenters.panelAnswers = {std::nullopt, legacyFixture("builtins-only.xml"), notAPlist};
    pane.importTarvo1();   // cancelled: nothing at all
    EXPECT_TRUE(presenters.alerts.isEmpty());
    ASSERT_EQ(presenters.panels.size(), 1);
    EXPECT_EQ(presenters.panels[0].title, QStringLiteral("Import Tarvo 1.x configuration"));
    EXPECT_FALSE(presenters.panels[0].save);

    pane.importTarvo1();   // only built-ins
    pane.importTarvo1();   // not a property list
    // Three runs but two alerts, since cancelling the panel raises none. An empty library and an
    // unreadable file give the same message.
    ASSERT_EQ(presenters.alerts.size(), 2);
    for (const TRVAlert &a : presenters.alerts) {
        EXPECT_EQ(a.message, QStringLiteral("Can't import Tarvo 1.x configuration"));
        EXPECT_EQ(a.informativeText, QStringLiteral("No custom groups or services found."));
        EXPECT_TRUE(a.critical);
        EXPECT_TRUE(a.checkBoxes.isEmpty());
    }
}

} // namespace

namespace {

// ------------------------------------------------------------------ profiles

// The privileged helper, in process: it writes with the helper's own
// writer, removes what it is told to, and keeps the order of the requests.
class ProfileHelper : public PFHelperProtocol {
public:
    // Works and replies before it returns, on the caller's thread. With failSaves set the writer
    // is not called, so the file stays untouched; the request is recorded either way.
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        requests.append(QStringLiteral("save ") + path);
        reply(!failSaves && saveConfigurationPayload(conf, path));
    }
    // There is no reply, so the pane cannot learn when the file is gone. It drops the row itself
    // and reads the folder again later.
    void deleteTarvoCustomProfileWithPath(QString path) override
    {
        requests.append(QStringLiteral("delete ") + path);
        QFile::remove(path);
    }
    QStringList requests;
    bool failSaves = false;
};

// The pane as the main window shows it (the shown pane).
class PaneInView : public QObject, public TRVProfilesViewSeam {
public:
    explicit PaneInView(TRVProfiles &pane) : m_pane(pane) {}
    // A reload requested through the shown pane ends up in the fixture's pane.
    void reloadProfiles() override { m_pane.reloadProfiles(); }

private:
    TRVProfiles &m_pane;
};

// Adds the profiles folder, a helper in the same process and a shown pane to the engine fixture.
// Tests call the pane's methods directly and look at its public state.
class Profiles : public EngineFixture {
protected:
    void SetUp() override
    {
        // The base comes first, as it builds the model that writeProfile stores in its files.
        EngineFixture::SetUp();
        root.makeDir(kProfilesFolder);
        folder = sysPath(kProfilesFolder);
        // The lambda holds its own reference to the helper, so the helper lives at least as long
        // as the source. The error handler goes unused, as there is no connection to fail.
        setHelperProxySource([h = helper](HelperErrorHandler) { return h; });
        shownPane().set(paneInView);
    }

    // A profile file as the helper writes it.
    QString writeProfile(const QString &relativePath, const QVariantMap &keys)
    {
        const QString path = folder + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The file starts as a full configuration of the current model, so loading it later brings
        // that model back, its pipe included.
        const TVConfiguration conf;
        QVariantMap file = conf.configurationFileRoot(conf.collectObjects()).first().toMap();
        // Replaces keys that are already there, so a test can also put a wrong value under a known
        // key.
        file.insert(keys);
        // The dictionary is wrapped in a list of one, the form fileKeys expects. EXPECT is used
        // because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(PropertyList::writeFile(path, QVariantList{file}));
        return path;
    }
    // An unreadable file gives an empty map, so checks for a key that must be there fail instead
    // of crashing.
    static QVariantMap fileKeys(const QString &path)
    {
        const auto root = PropertyList::readFile(path);
        return root ? root->toList().value(0).toMap() : QVariantMap();
    }
    QStringList rowNames() const
    {
        QStringList names;
        for (const TRVPreset &p : pane.presets)
            names.append(p.name);
        // Sorted so that the tests do not depend on the order in which the pane lists its files.
        names.sort();
        return names;
    }
    // Gives the first match when names repeat, and -1 when there is none.
    int rowOf(const QString &name) const
    {
        for (int i = 0; i < pane.presets.size(); ++i)
            if (pane.presets[i].name == name)
                return i;
        return -1;
    }
    // Does what a click on a row does: sets the selection, then reports it. Tests that only set
    // selectedRows leave out the second half, which shows the buttons and closes the editor.
    void select(const QString &name)
    {
        pane.selectedRows = {rowOf(name)};
        pane.selectionChanged();
    }

    QString folder;
    std::shared_ptr<ProfileHelper> helper = std::make_shared<ProfileHelper>();
    // Declared before paneInView, which keeps a reference to it and is destroyed first.
    TRVProfiles pane;
    std::shared_ptr<PaneInView> paneInView = std::make_shared<PaneInView>(pane);
};

TEST_F(Profiles, ListsProfileFilesOfTheFolderAndItsSubfolders)
{
    writeProfile("home.tarvo2Preset", {{"profileName", "Home"}, {"profileDescription", "at home"},
                                       {"locationID", "loc-1"}});
    writeProfile("trips/hotel.tarvo2Preset", {{"profileName", "Hotel"}});
    // Accepted without a dot, so the end of the file name is compared and not its extension.
    writeProfile("nodottarvo2Preset", {{"profileName", "No dot"}});
    writeProfile("x.conf", {{"profileName", "Wrong extension"}});
    // A name that is not text keeps the file out of the list, like the broken file below.
    writeProfile("nameless.tarvo2Preset", {{"profileName", 7}});
    root.writeFile(kProfilesFolder + QStringLiteral("broken.tarvo2Preset"), QByteArray("<plist><array>"));

    pane.reloadProfiles();
    EXPECT_EQ(rowNames(), (QStringList{"Home", "Hotel", "No dot"}));
    const TRVPreset &home = pane.presets[rowOf("Home")];
    EXPECT_EQ(home.path, folder + QStringLiteral("home.tarvo2Preset"));
    EXPECT_EQ(home.descr, QStringLiteral("at home"));
    EXPECT_EQ(home.locationID, QStringLiteral("loc-1"));
    EXPECT_EQ(home.image, QStringLiteral("tarvo"));
    EXPECT_EQ(pane.presets[rowOf("Hotel")].path, folder + QStringLiteral("trips/hotel.tarvo2Preset"));
    EXPECT_TRUE(pane.presets[rowOf("Hotel")].descr.isEmpty());
    // Only Home has a location, so the others add nothing, not even an empty entry.
    EXPECT_EQ(pane.alreadyUsedLocationsIDs, QStringList{"loc-1"});

    // A missing folder must empty both lists rather than leave the old rows standing.
    QDir(folder).removeRecursively();
    pane.reloadProfiles();
    EXPECT_TRUE(pane.presets.isEmpty());
    EXPECT_TRUE(pane.alreadyUsedLocationsIDs.isEmpty());
}

TEST_F(Profiles, CreatedProfilesAppearWhenTheSaveIsAnswered)
{
    pane.showEditor();
    EXPECT_TRUE(pane.editorOpen);
    pane.createProfile();   // no name: nothing at all
    EXPECT_TRUE(helper->requests.isEmpty());
    EXPECT_TRUE(presenters.alerts.isEmpty());

    pane.name = QStringLiteral("Same");
    pane.createProfile();
    // The same name again is allowed: profiles are told apart by the random names of their files,
    // not by their titles.
    pane.createProfile();
    EXPECT_FALSE(pane.editorOpen);
    // The new rows come from a reload that follows the answered save, so they have to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return pane.presets.size() == 2; }));
    EXPECT_EQ(rowNames(), (QStringList{"Same", "Same"}));
    EXPECT_NE(pane.presets[0].path, pane.presets[1].path);
    // Sixteen small letters or digits; the letter l is not among them.
    const QRegularExpression fileName(QStringLiteral("^[a-km-z0-9]{16}\\.tarvo2Preset$"));
    for (const TRVPreset &p : pane.presets) {
        EXPECT_TRUE(fileName.match(QFileInfo(p.path).fileName()).hasMatch()) << p.path.toStdString();
        const QVariantMap keys = fileKeys(p.path);
        // An empty description is still written, whereas a location that was not chosen leaves no
        // key at all.
        ASSERT_TRUE(keys.contains("profileDescription"));
        EXPECT_TRUE(keys.value("profileDescription").toString().isEmpty());
        EXPECT_FALSE(keys.contains("locationID"));
    }
    ASSERT_EQ(presenters.alerts.size(), 2);
    EXPECT_EQ(presenters.alerts[0].message, QStringLiteral("Custom profile 'Same' created"));
    EXPECT_TRUE(presenters.alerts[0].sheet);
}

TEST_F(Profiles, LoadAsksFirstAndNeedsExactlyOneRow)
{
    writeProfile("a.tarvo2Preset", {{"profileName", "Saved"}});
    // The name is fine, so the file is listed; only its configuration data is junk, so the error
    // shows up on loading.
    root.writeFile(kProfilesFolder + QStringLiteral("b.tarvo2Preset"),
                   PropertyList::toXml(QVariantList{QVariantMap{{"profileName", "Damaged"},
                                                                {"TarvoConfiguration", QByteArray("junk")}}}));
    pane.reloadProfiles();
    // The pipe is now only in the saved file, so its return proves that the profile was loaded.
    allPipes().clear();

    // With two rows selected it is unclear which to load, so not even the question appears.
    pane.selectedRows = {0, 1};
    pane.confirmLoad();
    EXPECT_TRUE(presenters.alerts.isEmpty());

    select("Saved");
    // Covers the first question only; the second call finds the script empty and confirms.
    presenters.answers = {1};   // Cancel
    pane.confirmLoad();
    EXPECT_TRUE(allPipes().isEmpty());
    pane.confirmLoad();
    EXPECT_EQ(allPipes().size(), 1);
    EXPECT_EQ(presenters.messages(), (QStringList{"Load profile?", "Load profile?", "Profile Saved loaded"}));
    EXPECT_EQ(presenters.alerts[0].buttons, (QStringList{"Load Profile", "Cancel"}));
    EXPECT_EQ(presenters.alerts.last().informativeText, QStringLiteral("Click PLAY button to update runtime PF rules"));
    EXPECT_TRUE(logged(QStringLiteral("Profile Saved with path ") + folder + QStringLiteral("a.tarvo2Preset")));

    select("Damaged");
    pane.confirmLoad();
    const TRVAlert &failure = presenters.alerts.last();
    EXPECT_EQ(failure.message, QStringLiteral("Error loading profile Damaged"));
    EXPECT_EQ(failure.informativeText,
              QStringLiteral("Corrupted Tarvo configuration file at ") + folder + QStringLiteral("b.tarvo2Preset"));
    EXPECT_TRUE(failure.critical);
    // The failed load has left the model alone: the pipe from the good profile is still there.
    EXPECT_EQ(allPipes().size(), 1);
}

TEST_F(Profiles, DeletedRowGoesAtOnceAndTheFolderIsReadASecondLater)
{
    const QString doomed = writeProfile("doomed.tarvo2Preset", {{"profileName", "Doomed"}});
    writeProfile("kept.tarvo2Preset", {{"profileName", "Kept"}});
    pane.reloadProfiles();
    select("Doomed");
    pane.confirmDelete();
    EXPECT_EQ(presenters.alerts.last().buttons, (QStringList{"Delete Profile", "Cancel"}));
    // Checked without waiting: the row is removed directly, not by reading the folder.
    EXPECT_EQ(rowNames(), QStringList{"Kept"});
    // With the row gone nothing is selected, so the buttons are hidden as well.
    EXPECT_FALSE(pane.overwriteShown);
    EXPECT_EQ(helper->requests, QStringList{QStringLiteral("delete ") + doomed});
    EXPECT_FALSE(QFile::exists(doomed));

    // A file that arrives meanwhile shows up with the delayed reload.
    writeProfile("late.tarvo2Preset", {{"profileName", "Late"}});
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList({"Kept", "Late"}); }));
}

TEST_F(Profiles, OverwriteReplacesTheFileWithoutDeletingItFirst)
{
    const QString path = writeProfile("office.tarvo2Preset", {{"profileName", "Office"},
                                                              {"profileDescription", "desk"},
                                                              {"locationID", "loc-9"}});
    pane.reloadProfiles();
    pane.confirmOverwrite();   // nothing selected
    EXPECT_TRUE(presenters.alerts.isEmpty());

    select("Office");
    // The file on disk still holds the pipe, so its absence afterwards shows that the current
    // model was written.
    allPipes().clear();
    pane.confirmOverwrite();
    EXPECT_EQ(presenters.alerts.last().message, QStringLiteral("Overwrite profile?"));
    // A single save to the old path and no delete, so a failed write cannot lose the profile.
    EXPECT_EQ(helper->requests, QStringList{QStringLiteral("save ") + path});
    const QVariantMap keys = fileKeys(path);
    EXPECT_EQ(keys.value("profileName").toString(), QStringLiteral("Office"));
    EXPECT_EQ(keys.value("profileDescription").toString(), QStringLiteral("desk"));
    // The name and description are carried over from the old profile, but its location is not.
    EXPECT_FALSE(keys.contains("locationID"));
    const auto objects = TVConfiguration().readConfigurationObjects({keys});
    ASSERT_TRUE(objects);
    for (const QVariant &o : *objects)
        EXPECT_NE(o.toMap().value("tarvoClassName").toString(), QStringLiteral("TRVPipe"));
}

// A failed write leaves the old profile as it was; the failure is shown on
// the main queue, with the name exactly as the user typed it.
TEST_F(Profiles, FailedOverwriteKeepsTheOldProfile)
{
    // Percent signs and a line break would be changed if the name were ever used as a format
    // string.
    const QString name = QStringLiteral("50%d %s\nsecond line");
    const QString path = writeProfile("odd.tarvo2Preset", {{"profileName", name}});
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    pane.reloadProfiles();
    pane.selectedRows = {0};
    helper->failSaves = true;
    pane.confirmOverwrite();
    // The first alert is the question. The failure comes later through the main queue, so the test
    // has to wait for it.
    ASSERT_TRUE(waitUntil([&] { return presenters.alerts.size() == 2; }));
    EXPECT_EQ(presenters.alerts[1].message, QStringLiteral("Error saving profile"));
    EXPECT_EQ(presenters.alerts[1].informativeText,
              QStringLiteral("Tarvo was unable to save profile '") + name + QStringLiteral("' file at path ") + path);
    EXPECT_TRUE(logged(QStringLiteral("TARVO: error saving Tarvo profile '") + name + QStringLiteral("' file at path ") +
                       path));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}

TEST_F(Profiles, PathsOutsideTheFolderAreNeverSent)
{
    const QString outside = root.writeFile(QStringLiteral("/Library/outside.tarvo2Preset"), QByteArray("keep me"));
    writeProfile("real.tarvo2Preset", {{"profileName", "Real"}});
    // The link's own name lies in the folder while the file behind it does not, so comparing the
    // text of the path would not be enough.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("link.tarvo2Preset")));
    // The folder has to exist for the path that climbs out of it to be followed on disk.
    QDir().mkpath(folder + QStringLiteral("sub"));
    // The paths climb out directly, climb out through a subfolder, follow a link, or name a file
    // elsewhere. The last two are the folder itself, which is no profile, and a relative path,
    // which names no folder.
    const QString paths[] = {
        folder + QStringLiteral("../outside.tarvo2Preset"),
        folder + QStringLiteral("sub/../../outside.tarvo2Preset"),
        folder + QStringLiteral("link.tarvo2Preset"),
        outside,
        folder,
        QStringLiteral("outside.tarvo2Preset"),
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        pane.reloadProfiles();
        const qsizetype rows = pane.presets.size();
        // The path is changed after the reload, so the check has to happen when the path is used
        // and not only when files are listed.
        pane.presets[0].path = path;
        pane.selectedRows = {0};
        presenters.alerts.clear();
        pane.confirmOverwrite();
        // Set again so that the delete does not depend on what the overwrite left selected.
        pane.selectedRows = {0};
        pane.confirmDelete();
        // The list of requests is not cleared between paths, so one request sent by any round
        // fails this.
        EXPECT_TRUE(helper->requests.isEmpty()) << helper->requests.join(' ').toStdString();
        EXPECT_TRUE(logged(QStringLiteral("TARVO: refused profile path outside ") + kProfilesFolder +
                           QStringLiteral(": ") + path));
        // The refusal is shown, and the row stays as it was.
        EXPECT_EQ(presenters.messages(),
                  QStringList({"Overwrite profile?", "The profile was not overwritten", "Delete profile?",
                               "The profile was not deleted"}));
        EXPECT_TRUE(presenters.alerts.last().informativeText.endsWith(path));
        EXPECT_EQ(pane.presets.size(), rows);
        EXPECT_EQ(pane.selectedRows, QList<int>{0});
    }
    QFile kept(outside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    // The file does not exist yet and still counts as inside; a new profile has to pass the same
    // test before it is written.
    EXPECT_TRUE(TRVProfiles::isInsideProfilesFolder(folder + QStringLiteral("sub/new.tarvo2Preset")));
}

TEST_F(Profiles, ImportAndExportGoThroughPanels)
{
    // The percent sign checks again that a path is not treated as a format.
    const QString exported = root.path() + QStringLiteral("/exported 100%.conf");
    presenters.panelAnswers = {exported};
    pane.exportToFile();
    ASSERT_EQ(presenters.panels.size(), 1);
    EXPECT_EQ(presenters.panels[0].title, QStringLiteral("Export Tarvo configuration to file"));
    EXPECT_TRUE(presenters.panels[0].save);
    EXPECT_TRUE(presenters.panels[0].showsHiddenFiles);
    ASSERT_TRUE(QFile::exists(exported));

    const QString damaged = root.writeFile(QStringLiteral("/damaged.conf"), QByteArray("{"));
    // Answers the three imports below in turn: cancel, a damaged file, then the file just
    // exported.
    presenters.panelAnswers = {std::nullopt, damaged, exported};
    // Emptied after the export, so the pipe can only come back from the exported file.
    allPipes().clear();
    pane.importFromFile();   // cancelled
    // Shows too that the export before it raised no alert.
    EXPECT_TRUE(presenters.alerts.isEmpty());
    pane.importFromFile();
    pane.importFromFile();
    EXPECT_EQ(presenters.panels.last().title, QStringLiteral("Import Tarvo 2.x configuration from file"));
    EXPECT_FALSE(presenters.panels.last().save);
    ASSERT_EQ(presenters.alerts.size(), 2);
    EXPECT_EQ(presenters.alerts[0].message, QStringLiteral("Error importing Tarvo configuration"));
    EXPECT_EQ(presenters.alerts[0].informativeText, QStringLiteral("Invalid Tarvo configuration file at ") + damaged);
    EXPECT_EQ(presenters.alerts[1].message, QStringLiteral("Tarvo configuration imported"));
    EXPECT_EQ(allPipes().size(), 1);
}

TEST_F(Profiles, SelectionShowsTheButtonsAndClosesTheEditor)
{
    writeProfile("a.tarvo2Preset", {{"profileName", "A"}});
    pane.reloadProfiles();
    pane.showEditor();
    // Selecting a row and editing a new profile exclude each other: a selection closes the editor,
    // and opening the editor clears the selection and hides the buttons.
    select("A");
    EXPECT_TRUE(pane.loadShown && pane.overwriteShown);
    EXPECT_FALSE(pane.editorOpen);
    pane.showEditor();
    EXPECT_TRUE(pane.selectedRows.isEmpty());
    EXPECT_FALSE(pane.loadShown || pane.overwriteShown);
    EXPECT_TRUE(pane.editorOpen);

    QStringList tips;
    // tips is a local variable held by reference, so the callback must not run once this test is
    // over.
    pane.showTip = [&](const QString &text) { tips.append(text); };
    pane.viewDidLoad();
    EXPECT_FALSE(pane.editorOpen);
    ASSERT_EQ(tips.size(), 1);
    EXPECT_TRUE(tips[0].startsWith(QStringLiteral("To backup current Tarvo configuration click the '+' button")));
}

// ------------------------------------------------- saving the working file

// The helper's side over a real connection: it writes on its own thread.
class WritingService : public PFHelperProtocol {
public:
    // Needs no switch for failures: the writer itself returns false when the folder is missing.
    void saveTarvoConfigurationWithConf(QByteArray conf, QString path, BoolReply reply) override
    {
        reply(saveConfigurationPayload(conf, path));
    }
};

using WritingServer = TestXPCServer<WritingService, PFHelperProtocol>;

using DefaultLocation = EngineFixture;

TEST_F(DefaultLocation, SaveReturnsOnlyOnceTheHelperHasWritten)
{
    const QString name = uniqueName("conf-helper");
    WritingServer server;
    XPCListener listener(name);
    listener.setDelegate(&server);
    ASSERT_TRUE(listener.resume()) << qPrintable(listener.errorString());
    // Declared before the connection that keeps its address, so it is destroyed after it.
    DistributedNotificationCenter center;
    XPCHelper connection(name, &center);
    // Refers to a local connection. TearDown replaces this source before another test can call it.
    setSynchronousHelperProxySource([&](HelperErrorHandler h) { return connection.synchronousProxy(std::move(h)); });
    const QString path = sysPath(kDefaultConfigurationPath);

    // Without the folder the helper cannot write, and says so.
    TVConfiguration().saveToDefaultLocation();
    // The log names the plain system path, not the place under the test root where the file really
    // goes.
    EXPECT_TRUE(logged(QStringLiteral("TARVO: error saving Tarvo conf at ") + kDefaultConfigurationPath));

    root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Configuration"));
    TVConfiguration().saveToDefaultLocation();
    // Looked for without any waiting, which is the point of the test: a synchronous save returns
    // after the helper's answer.
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(logged(QStringLiteral("Saving Tarvo configuration to default location...")));
    EXPECT_TRUE(logged(QStringLiteral("TARVO: conf saved at ") + kDefaultConfigurationPath));
    // Emptied so that the pipe counted below must come from the file just saved.
    allPipes().clear();
    EXPECT_TRUE(TVConfiguration().loadDefaultConfiguration());
    EXPECT_EQ(allPipes().size(), 1);

    // Ends the listener while server, its delegate, still exists.
    listener.invalidate();
}

TEST_F(DefaultLocation, NoHelperNoRequest)
{
    setSynchronousHelperProxySource([](HelperErrorHandler) { return std::shared_ptr<PFHelperProtocol>(); });
    TVConfiguration().saveToDefaultLocation();
    // The whole log is the opening line. Without a helper the save is neither reported as done nor
    // as failed.
    EXPECT_EQ(log(), QStringList{"Saving Tarvo configuration to default location..."});
}

} // namespace
