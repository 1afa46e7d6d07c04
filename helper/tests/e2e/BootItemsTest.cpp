// The boot script and its job through the real helper: installed only from
// the requesting application's own resources and only as the suite signed
// them, loaded and unloaded in launchd, and removed again.
#include "helper/testing/HelperFixture.h"

#include <sys/stat.h>

using namespace helpertest;

namespace {

// Both are paths as the system names them; the test turns them into files on disk with sysPath()
// before it looks at them.
const QString kBootScript = QStringLiteral("/Library/Application Support/Tarvo/Scripts/pfstartup.sh");
const QString kJob = QStringLiteral("/Library/LaunchDaemons/tarvoapp.pfstartup.plist");

// A check sends its boot-item actions through act() and then looks at the disk, because the status
// that comes back speaks of the job alone and not of the files.
class BootItemsTest : public BlessedHelperFixture {
protected:
    QString resources() const { return applicationResources(); }

    // Boot-item actions in order, then the job's status as the reply.
    QString act(const QList<std::tuple<QString, QString, qint64, QString>> &actions)
    {
        QVariantList batch;
        // One tag letter goes with each argument in order: the names and the path are s, the
        // 64-bit action number is q.
        for (const auto &[file, exten, action, path] : actions)
            batch.append(QVariantMap{{QStringLiteral("sel"), QStringLiteral("actionFileStatusWithFile:exten:action:path:")},
                                     {QStringLiteral("args"), QVariantList{file, exten, action, path}},
                                     {QStringLiteral("tags"), QStringLiteral("ssqs")}});
        // The actions ask for no reply, so the one reply value of the batch is this status.
        batch.append(QVariantMap{{QStringLiteral("sel"), QStringLiteral("launchdItemStatusWithItem:reply:")},
                                 {QStringLiteral("args"), QVariantList{QStringLiteral("tarvoapp.pfstartup")}},
                                 {QStringLiteral("reply"), true}});
        const ProbeRun run = runBundled(batch, kConfiguratorService);
        // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning
        // QString cannot do.
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
        return run.replyValue().toString();
    }
    // A missing file gives 0, which fails a comparison with 0755 or 0644. The mask keeps the
    // set-ID and sticky bits, so those must be clear too.
    static unsigned mode(const QString &path)
    {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(BootItemsTest, InstalledFromTheClientsOwnSignedResourcesOnly)
{
    root.makeDir(QStringLiteral("/Library/Application Support/Tarvo/Scripts"));
    const QString script = sysPath(kBootScript), job = sysPath(kJob);

    // Refused: another folder, another item, a changed carried file.
    const QString elsewhere = root.makeDir(QStringLiteral("/tmp/resources"));
    // The signature goes along with the script, so the folder is the one thing wrong with this
    // copy.
    for (const char *name : {"pfstartup.sh", "pfstartup.sh.codesig"})
        ASSERT_TRUE(copyFile(resources() + QLatin1Char('/') + QLatin1String(name), elsewhere + QLatin1Char('/') + QLatin1String(name)));
    // Action 0 installs, 1 loads, 2 unloads and 3 removes. Nothing here may load the job, so its
    // status stays empty.
    EXPECT_EQ(act({{QStringLiteral("pfstartup"), QStringLiteral("sh"), 0, elsewhere},
                   {QStringLiteral("pfrecordd"), QStringLiteral("plist"), 0, resources()},
                   {QStringLiteral("../../etc/evil"), QStringLiteral("plist"), 0, resources()},
                   {QStringLiteral("pfrecordd"), QStringLiteral("plist"), 1, QString()}}),
              QString());
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_FALSE(QFileInfo::exists(sysPath(QStringLiteral("/Library/LaunchDaemons/pfrecordd.plist"))));
    const QByteArray carried = readAll(resources() + QStringLiteral("/pfstartup.sh"));
    {
        // The inner scope closes the file, which flushes the added line to disk before the helper
        // reads it. The signature file stays as it was.
        QFile changed(resources() + QStringLiteral("/pfstartup.sh"));
        ASSERT_TRUE(changed.open(QIODevice::Append));
        changed.write("\n/bin/rm -rf /\n");
    }
    // The returned status is ignored: a script alone does not change the job, and the missing file
    // is the proof.
    act({{QStringLiteral("pfstartup"), QStringLiteral("sh"), 0, resources()}});
    EXPECT_FALSE(QFileInfo::exists(script));
    {
        // The install below takes the same file, so its first bytes must be back and flushed by
        // then.
        QFile restored(resources() + QStringLiteral("/pfstartup.sh"));
        ASSERT_TRUE(restored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        restored.write(carried);
    }

    // The configurator's order: job, script, load.
    const QString loaded = act({{QStringLiteral("tarvoapp.pfstartup"), QStringLiteral("plist"), 0, resources()},
                                {QStringLiteral("pfstartup"), QStringLiteral("sh"), 0, resources()},
                                {QStringLiteral("tarvoapp.pfstartup"), QStringLiteral("plist"), 1, QString()}});
    // Loaded means any status text at all; its wording is not fixed here.
    EXPECT_FALSE(loaded.isEmpty());
    EXPECT_EQ(readAll(script), carried);
    EXPECT_EQ(mode(script), 0755u);
    EXPECT_EQ(readAll(job), readAll(resources() + QStringLiteral("/tarvoapp.pfstartup.plist")));
    // launchd does not accept a job file that others than its owner may write.
    EXPECT_EQ(mode(job), 0644u);

    // Removed: unload, then both files.
    EXPECT_EQ(act({{QStringLiteral("tarvoapp.pfstartup"), QStringLiteral("plist"), 2, QString()},
                   {QStringLiteral("tarvoapp.pfstartup"), QStringLiteral("plist"), 3, QString()},
                   {QStringLiteral("pfstartup"), QStringLiteral("sh"), 3, QString()}}),
              QString());
    // The empty status above proved the unload; the files need checks of their own.
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_FALSE(QFileInfo::exists(job));
}

} // namespace
