// A nations database built from the five registries' files is staged by
// the configurator, installed by the real helper, and read back at the next
// start as the same nations.
#include "ConfiguratorHelperFixture.h"

#include "configurator/engine/clients/TRVNationsDownload.h"
#include "configurator/engine/clients/TRVNationsRegistries.h"
#include "configurator/engine/startup/TVStartup.h"
#include "model/TRVNation.h"
#include "model/state/FirewallModel.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/testing/FullDisk.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString kInstalled = QStringLiteral("/Library/Application Support/Tarvo/NationsDB/worldCIDR.plist");

class QuietView : public TRVNationsDownload::View {
public:
    QString outcome;
    void setProgress(int, double) override {}
    void setLabel(int, const QString &) override {}
    void setStatestr(const QString &) override {}
    void buildEnded(const QString &text, bool) override { outcome = text; }
};

using NationsEndToEndTest = ConfiguratorHelperTest;

TEST_F(NationsEndToEndTest, TheHelperInstallsTheBuiltDatabaseForTheNextStart)
{
    root.makeDir(QStringLiteral("/tmp"));
    // The installed database's folder on a disk of its own, filled below.
    FullDisk disk(sysPath(QFileInfo(kInstalled).path()), 0755);
    root.makeDir(QFileInfo(kInstalled).path());
    testhelpers::ScopedValue<std::chrono::milliseconds> clearDelay{TRVNationsDownload::outcomeClearDelay(),
                                                                   std::chrono::milliseconds(50)};
    QuietView view;
    const auto update = [&](const QStringList &registries) {
        view.outcome.clear();
        const auto download = TRVNationsDownload::make(&view);
        const QString folder = download->downloadFolder();
        EXPECT_FALSE(folder.isEmpty());
        for (const QString &whois : registries) {
            const QString saved = nationsDownloadFile(folder, whois);
            EXPECT_TRUE(QFile::copy(QStringLiteral(TARVO_NATIONS_FIXTURES "/delegated-%1-extended-latest").arg(whois),
                                    saved));
            download->parseDelegatedFile(0, saved);
        }
        download->buildNationsDatabase();
        // Told once the helper has served the install.
        EXPECT_TRUE(runUntil([&] { return !view.outcome.isEmpty(); }));
        return view.outcome;
    };
    const QString outcome = update({"afrinic", "arin", "ripe", "apnic", "lacnic"});
    ASSERT_TRUE(outcome.startsWith(QStringLiteral("Downloaded "))) << outcome.toStdString();
    const QList<TRVNation::Ptr> built = allNations();
    ASSERT_FALSE(built.isEmpty());

    // The helper took the staged file and put it in place.
    EXPECT_FALSE(QFile::exists(stagedNationsDatabasePath()));
    allNations().clear();
    TVStartup().loadNations();
    ASSERT_EQ(allNations().size(), built.size());
    for (qsizetype i = 0; i < built.size(); ++i) {
        EXPECT_EQ(allNations()[i]->isoName, built[i]->isoName);
        EXPECT_EQ(allNations()[i]->nationAddresses, built[i]->nationAddresses);
    }

    // On a full disk the helper cannot install it: the sheet says so, and
    // the database in place stays whole until there is room again.
    if (!disk.mounted())
        GTEST_SKIP() << disk.problem().toStdString();
    const auto installed = [&] {
        QFile file(sysPath(kInstalled));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = installed();
    ASSERT_TRUE(disk.fill());
    EXPECT_EQ(update({"arin"}).toStdString(),
              "Error installing nations database: the helper could not write " + kInstalled.toStdString()
                  + " (its log says why); the database in place was kept");
    EXPECT_EQ(installed(), before);
    disk.free();
    EXPECT_EQ(update({"arin"}), QStringLiteral("Downloaded 3 subnets for 1 nations"));
    EXPECT_NE(installed(), before);
}

} // namespace
