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

#include <QFile>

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
    root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/NationsDB"));
    testhelpers::ScopedValue<std::chrono::milliseconds> clearDelay{TRVNationsDownload::outcomeClearDelay(),
                                                                   std::chrono::milliseconds(50)};
    QuietView view;
    const auto download = TRVNationsDownload::make(&view);
    const QString folder = download->downloadFolder();
    ASSERT_FALSE(folder.isEmpty());
    for (const char *whois : {"afrinic", "arin", "ripe", "apnic", "lacnic"}) {
        const QString saved = nationsDownloadFile(folder, QString::fromLatin1(whois));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_NATIONS_FIXTURES "/delegated-%1-extended-latest")
                                    .arg(QLatin1String(whois)),
                                saved));
        download->parseDelegatedFile(0, saved);
    }
    download->buildNationsDatabase();
    ASSERT_TRUE(view.outcome.startsWith(QStringLiteral("Downloaded "))) << view.outcome.toStdString();
    const QList<TRVNation::Ptr> built = allNations();
    ASSERT_FALSE(built.isEmpty());

    // The helper takes the staged file and puts it in place.
    ASSERT_TRUE(runUntil([] {
        return QFile::exists(sysPath(kInstalled)) && !QFile::exists(stagedNationsDatabasePath());
    }));
    allNations().clear();
    TVStartup().loadNations();
    ASSERT_EQ(allNations().size(), built.size());
    for (qsizetype i = 0; i < built.size(); ++i) {
        EXPECT_EQ(allNations()[i]->isoName, built[i]->isoName);
        EXPECT_EQ(allNations()[i]->nationAddresses, built[i]->nationAddresses);
    }
}

} // namespace
