// The suite's main job end to end, in real processes: an administrator's edit
// of the configurator's model (an inbound SSH service, blocked and logged) is
// applied by the configurator's engine without windows (tarvo-mkconf, signed
// as the configurator) through the helper that launchd starts; PF (pf-kernel)
// filters a packet and logs it on pflog0; pfrecordd, started by launchd at
// load, stores it and pushes it to the connected log viewer. This program is
// signed as the viewer, so the daemon's viewer service serves it.
#include "helper/testing/HelperFixture.h"
#include "logd/tests/PfrecorddInstall.h"
#include "logviewer/LiveRecord.h"
#include "logviewer/LogsModel.h"
#include "logviewer/TRVLogsViewController.h"
#include "logviewer/TRVLogsWindowController.h"
#include "logviewer/ViewerContext.h"
#include "logviewer/tests/WaitUntil.h"
#include "model/BuiltInDefaults.h"
#include "model/state/AppVersion.h"
#include "model/TRVInboundContainer.h"
#include "model/logdb/LogDatabase.h"
#include "model/logdb/LogQueries.h"
#include "model/logs/TRVLog.h"
#include "model/store/ConfigurationCodec.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/codesign/TrustStore.h"
#include "platform/foundation/PropertyList.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

// Every live record the daemon pushes, as a view that wants them.
class PushedRecords : public QObject, public ViewerView {
public:
    Kind viewKind() const override { return Kind::Other; }
    bool needrealtime() const override { return true; }
    void takeLiveRecord(const LiveRecord &record) override { records.append(record); }
    bool hasFrom(const QString &source) const
    {
        return std::any_of(records.cbegin(), records.cend(), [&](const LiveRecord &r) { return r.srcip == source; });
    }
    QList<LiveRecord> records;
};

class SuiteChain : public helpertest::BlessedHelperFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the helper and pfrecordd run as root only; run the tests as root";
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        helpertest::BlessedHelperFixture::SetUp();
        if (HasFatalFailure())
            return;
        // tarvo-mkconf is signed by the build's tools identity, which only the
        // demo's root and the tests trust.
        QString error;
        const auto tools = SigningIdentity::load(QStringLiteral(TARVO_CODESIGN_TOOLS_IDENTITY_FILE), &error);
        ASSERT_TRUE(tools) << error.toStdString();
        ASSERT_TRUE(TrustStore::addAnchor(tools->anchor(), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        viewer.reset();
        helpertest::BlessedHelperFixture::TearDown();
        qputenv("HOME", m_savedHome);
    }
    void prepareRoot() override
    {
        installPfrecordd(root, QStringLiteral(PFRECORDD_BIN), QStringLiteral(PFRECORDD_JOB));
    }

    // The carried factory configuration with one change made as the inbound
    // section makes it: SSH blocked for everyone, blocked attempts logged.
    // Written where the configurator exports, answered as that file's path.
    QString editedFactoryConfiguration()
    {
        QString error;
        ConfigurationDecodeInputs inputs;
        inputs.libraryServices =
            loadServicesLibrary(applicationResources() + QStringLiteral("/servicesLibrary.plist"), &error)
                .value_or(QList<TRVService::Ptr>());
        EXPECT_FALSE(inputs.libraryServices.isEmpty()) << error.toStdString();
        DecodedConfiguration decoded =
            decodeConfigurationFile(applicationResources() + QStringLiteral("/default.conf"), inputs);
        if (!decoded) {
            ADD_FAILURE() << "the factory configuration does not decode";
            return {};
        }
        TRVService::Ptr ssh;
        for (const TRVService::Ptr &service : decoded.model->services)
            if (service->name == QLatin1String("SSH"))
                ssh = service;
        if (!ssh) {
            ADD_FAILURE() << "no SSH service in the library";
            return {};
        }
        decoded.model->inboundContainers.append(
            TRVInboundContainer::make(ssh, InboundPolicy::blockAll, LoggingLevel::blocked));
        const QVariantList fileRoot = configurationFileRoot(encodeConfiguration(*decoded.model, appBuildString()), appVersionString(), &error);
        EXPECT_FALSE(fileRoot.isEmpty()) << error.toStdString();
        const QString path = m_home.filePath(QStringLiteral("edited.conf"));
        EXPECT_TRUE(PropertyList::writeFile(path, fileRoot, PropertyList::Format::XML, &error))
            << error.toStdString();
        return path;
    }

    // The configurator's own apply, in its own process: its exit status and
    // what it printed.
    int apply(const QString &configuration, QString *output)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARVO_MKCONF),
                {QStringLiteral("apply"), QStringLiteral("--library"),
                 applicationResources() + QStringLiteral("/servicesLibrary.plist"), configuration});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    static bool ssh(const QString &source)
    {
        QProcess p;
        p.start(QStringLiteral(PF_INJECT_BIN), {"-i", "en0", "-d", "in", "-p", "tcp", "-f", "S",
                                                 source + QStringLiteral(":40022"), "198.51.100.2:22"});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    }

    static QList<QVariantMap> storedFrom(const QString &source)
    {
        QList<QVariantMap> rows;
        for (const QVariant &row : LogQueries(logDatabasePath(), true).queryRows(0, 1e12))
            if (row.toMap().value(QStringLiteral("srcip")).toString() == source)
                rows.append(row.toMap());
        return rows;
    }

    std::unique_ptr<ViewerContext> viewer;

private:
    QTemporaryDir m_home;
    QByteArray m_savedHome;
};

TEST_F(SuiteChain, AnEditedRuleLogsAPacketThatReachesTheViewerLiveAndTheDatabase)
{
    // The viewer first, as a user keeps it open: its live table and a view
    // that takes every pushed record.
    viewer = std::make_unique<ViewerContext>();
    viewer->print = [](const QString &) {};
    auto *window = new TRVLogsWindowController(*viewer);
    viewer->registerWindow(QStringLiteral("logs"), window);
    window->windowDidLoad();
    window->show();
    PushedRecords pushed;
    viewer->registerView(QStringLiteral("pushed"), &pushed, &pushed);
    viewer->updateRealTimeSending();

    const QString configuration = editedFactoryConfiguration();
    ASSERT_FALSE(configuration.isEmpty());
    QString output;
    ASSERT_EQ(apply(configuration, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PF runtime rules and tables updated successfully")))
        << output.toStdString();

    // Attempts until one arrives: the daemon's capture and the viewer's push
    // are then both in place. A last one from elsewhere follows on its own.
    int polls = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (polls++ % 50 == 0)
            ssh(QStringLiteral("203.0.113.5"));
        return pushed.hasFrom(QStringLiteral("203.0.113.5"));
    }, 90000)) << "no pushed record; the apply said: " << output.toStdString();
    ASSERT_TRUE(ssh(QStringLiteral("203.0.113.77")));
    ASSERT_TRUE(waitUntil([&] { return pushed.hasFrom(QStringLiteral("203.0.113.77")); }, 60000));

    const LiveRecord record = *std::find_if(pushed.records.cbegin(), pushed.records.cend(),
                                            [](const LiveRecord &r) { return r.srcip == "203.0.113.77"; });
    EXPECT_EQ(record.action, QStringLiteral("block"));
    EXPECT_EQ(record.direction, QStringLiteral("in"));
    EXPECT_EQ(record.dstip, QStringLiteral("198.51.100.2"));
    EXPECT_EQ(record.dstport, 22);
    EXPECT_EQ(record.proto, QStringLiteral("tcp"));
    // Logged by the edited service's rule in the inbound anchor.
    EXPECT_TRUE(record.rule.contains(QStringLiteral("inbound"))) << record.rule.toStdString();

    // The viewer's own table shows it on top.
    ASSERT_TRUE(waitUntil([&] {
        const auto logs = window->logsView()->model()->logs();
        return !logs.empty() && logs.front()->srcip == QLatin1String("203.0.113.77");
    }, 60000));

    // The daemon's database holds the same record, once.
    QList<QVariantMap> stored;
    ASSERT_TRUE(waitUntil([&] { return !(stored = storedFrom(QStringLiteral("203.0.113.77"))).isEmpty(); }, 60000));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].value(QStringLiteral("action")).toString(), record.action);
    EXPECT_EQ(stored[0].value(QStringLiteral("rule")).toString(), record.rule);
    EXPECT_EQ(stored[0].value(QStringLiteral("dstport")).toString(), QStringLiteral("22"));
    EXPECT_DOUBLE_EQ(stored[0].value(QStringLiteral("epoch")).toString().toDouble(), record.epoch);
}

} // namespace
