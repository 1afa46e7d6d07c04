// Pipes made in the bandwidth pane, written as the dummynet file, loaded by
// dnctl into the PF stand-in's kernel and listed back through the helper's
// runtime query appear in the runtime pipes pane, one row per pipe and queue.
// The helper here is a double that runs "dnctl show" and keeps the lines the
// helper keeps.
#include "configurator/ui/panes/TRVMainDummynetViewController.h"
#include "configurator/ui/panes/TRVRuntimeDummynetViewController.h"

#include "platform/launchd/testing/PlatformFixture.h"
#include "configurator/engine/process/Globals.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/tests/EngineTestSupport.h"
#include "platform/foundation/SysPath.h"
#include "platform/foundation/UserDefaults.h"

#include <QApplication>
#include <QProcess>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>

namespace {

// Answers standard output followed by standard error, so that a failed load can show dnctl's own
// message. `status` gets the exit code, or -1 when the process did not end normally.
QString runDnctl(const QStringList &arguments, int *status)
{
    QProcess dnctl;
    dnctl.start(QStringLiteral(DNCTL_BIN), arguments);
    if (!dnctl.waitForFinished(30000)) {
        // The second wait lets the killed process end before its output is read and the QProcess
        // is destroyed.
        dnctl.kill();
        dnctl.waitForFinished();
    }
    *status = dnctl.exitStatus() == QProcess::NormalExit ? dnctl.exitCode() : -1;
    return QString::fromUtf8(dnctl.readAllStandardOutput()) + QString::fromUtf8(dnctl.readAllStandardError());
}

class DnctlShowHelper : public PFHelperProtocol {
public:
    // Answers any path other than "*Dummynet" with an empty list, so that the caller still gets
    // its reply.
    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override
    {
        if (path != QStringLiteral("*Dummynet"))
            return reply({});
        int status = 0;
        QVariantList elements;
        for (const QString &line : runDnctl({QStringLiteral("show")}, &status).split(QLatin1Char('\n'))) {
            // Keeps only lines that start a pipe or queue: blank lines, indented detail lines and
            // those starting with "ipfw" or "BKT" are dropped.
            if (line.isEmpty() || line.startsWith(QLatin1String("    mask:")) || line.startsWith(QLatin1String("ipfw"))
                || line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1String("BKT")))
                continue;
            // The label goes in front of the untouched line: "q00001: weight 50" becomes "Queue
            // q00001: weight 50", and a line starting "00001:" becomes "Pipe 00001:".
            const QString label = line.startsWith(QLatin1Char('q')) ? QStringLiteral("Queue ") : QStringLiteral("Pipe ");
            elements.append(QVariantMap{{QStringLiteral("element"), label + line}});
        }
        reply(elements);
    }
};

class PipesEndToEnd : public PlatformFixture {
protected:
    void TearDown() override
    {
        // The helper source and the model are global, so both are reset here to keep them from
        // reaching a later test.
        setHelperProxySource({});
        firewallModel().clearConfiguration();
        PlatformFixture::TearDown();
    }
};

TEST_F(PipesEndToEnd, PipesOfTheBandwidthPaneAreListedFromTheRunningSystem)
{
    // Starts with no pipes, so that allPipes()[0] and [1] below are the two made by the clicks.
    firewallModel().clearConfiguration();
    userDefaults().setObject(QStringLiteral("DoNotDisplayTipForDummynetConf"), true);
    {
        TRVMainDummynetViewController pane;
        pane.btn_Add->click();
        pane.btn_Add->click();
        // The sliders and the queue button act on the selected object, so the selection comes
        // first. The first pipe gets the delay and the queue, the second the loss.
        pane.selectObject(allPipes()[0]);
        pane.slider_delay->setValue(20);
        pane.btn_AddQueue->click();
        pane.selectObject(allPipes()[1]);
        // The slider counts in percent: 5 is listed by dnctl as "plr 0.05".
        pane.slider_loss->setValue(5);
    }
    root.writeFile(QStringLiteral("/etc/tarvo/tarvo.dummynet"), dummynetFileText(allPipes()).toUtf8());
    int status = 0;
    // sysPath() must lead to the same file that root.writeFile() has just written, or dnctl would
    // find nothing to load.
    const QString loaded = runDnctl({sysPath(QStringLiteral("/etc/tarvo/tarvo.dummynet"))}, &status);
    ASSERT_EQ(status, 0) << loaded.toStdString();

    auto helper = std::make_shared<DnctlShowHelper>();
    // The lambda holds a reference to the helper, which therefore lives until TearDown() clears
    // the source. It has to be set before the pane is made, as the pane asks while loading.
    setHelperProxySource([helper](HelperErrorHandler) { return helper; });
    TRVRuntimeDummynetViewController runtime;
    // Two pipes and one queue make three rows. The long limit leaves time for the dnctl process
    // that the helper runs.
    ASSERT_TRUE(enginetest::waitUntil([&] { return runtime.pipesArrayController->rowCount() == 3; }, 30000));
    QStringList rows;
    for (int row = 0; row < 3; ++row)
        rows.append(runtime.pipesArrayController->item(row)->text());
    // dnctl lists the pipes, then the queues.
    const std::string shown = rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("Pipe 00001: 1.000 Mbit/s 20 ms"))) << shown;
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("Pipe 00002: 1.000 Mbit/s 0 ms"))) << shown;
    EXPECT_TRUE(rows[1].contains(QStringLiteral("plr 0.05"))) << shown;
    EXPECT_TRUE(rows[2].startsWith(QStringLiteral("Queue q00001: weight 50 pipe 1"))) << shown;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt widgets need a QApplication, so it is made before any test can create a pane.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
