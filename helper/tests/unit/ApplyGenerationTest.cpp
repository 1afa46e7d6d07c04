// The PF files of an apply as one generation: the helper killed at any step
// of writing them leaves a folder from which the boot script, or the
// helper's next start, makes the old files or the new ones, never a mix, and
// nothing staged is left behind.
#include "helper/services/ApplyGeneration.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const QStringList kNames{QStringLiteral("pf.conf"), QStringLiteral("tarvo.tables"), QStringLiteral("tarvo.dummynet")};

std::vector<applygeneration::File> generation(const char *tag)
{
    std::vector<applygeneration::File> files;
    for (const QString &name : kNames)
        files.emplace_back(name, QByteArray(tag) + ' ' + name.toUtf8());
    return files;
}

class ApplyGenerationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.path() + QStringLiteral("/etc/tarvo");
        ASSERT_TRUE(QDir().mkpath(folder));
        // Tools that load nothing: only the files the script leaves count.
        for (const char *tool : {"/sbin/pfctl", "/usr/sbin/dnctl"}) {
            const QString path = root.path() + QString::fromLatin1(tool);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\nexit 0\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    // The writer of the new generation, killed right after `step`.
    void killedWhileWriting(int step)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            applygeneration::setStepHookForTesting([step](int reached) {
                if (reached == step)
                    ::_exit(0);
            });
            applygeneration::write(folder, generation("new"), 0644);
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was never stopped at " << step;
    }

    void bootScript()
    {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARVO_ROOT"), root.path());
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("/bin/sh"), {QStringLiteral(TARVO_BOOT_SCRIPT)});
        ASSERT_TRUE(script.waitForFinished(30000));
        EXPECT_EQ(script.exitCode(), 0) << script.readAll().toStdString();
    }

    // "old" or "new" when every file is of that generation.
    QString generationFound() const
    {
        QStringList tags;
        for (const QString &name : kNames) {
            QFile file(folder + QLatin1Char('/') + name);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("missing ") + name;
            const QByteArray text = file.readAll();
            tags.append(QString::fromUtf8(text.left(text.indexOf(' '))));
        }
        tags.removeDuplicates();
        return tags.join(QLatin1Char('+'));
    }

    QTemporaryDir root;
    QString folder;
};

TEST_F(ApplyGenerationTest, AKillAtAnyStepLeavesOneGenerationForTheBootAndTheHelper)
{
    // Three files staged, the record with the kept files, the marker, three
    // renames, the marker removed.
    const int steps = 2 * int(kNames.size()) + 3;
    for (const bool boot : {true, false}) {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(QStringLiteral("%1, killed after step %2").arg(boot ? "boot" : "helper start").arg(step).toStdString());
            ASSERT_TRUE(applygeneration::write(folder, generation("old"), 0644));
            applygeneration::confirmLoaded(folder);
            // A temporary file of a plain write cut short.
            QFile stray(folder + QStringLiteral("/.pf.conf.Xq81Zt"));
            ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
            stray.close();
            killedWhileWriting(step);
            if (boot)
                bootScript();
            else
                applygeneration::settle(folder);
            const bool markedComplete = step > int(kNames.size());
            EXPECT_EQ(generationFound(), markedComplete ? QStringLiteral("new") : QStringLiteral("old"));
            // A complete generation waits for its load to be known, the
            // files it replaced beside it.
            applygeneration::settle(folder);
            EXPECT_EQ(applygeneration::isUnloaded(folder), markedComplete);
            // The helper's next start learns whether it loads: either way
            // one generation is left, and nothing else.
            const bool loads = step % 2 == 0;
            if (loads)
                applygeneration::confirmLoaded(folder);
            else
                applygeneration::restorePrevious(folder);
            EXPECT_EQ(generationFound(), markedComplete && loads ? QStringLiteral("new") : QStringLiteral("old"));
            EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), kNames.size())
                << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        }
    }
}

// A generation that does not load gives way to the files before it: the ones
// it replaced come back, the ones it added go; at the helper's load, and at a
// boot before the helper knew (the boot loads the files before it).
TEST_F(ApplyGenerationTest, AGenerationThatDoesNotLoadPutsThePreviousFilesBack)
{
    for (const bool boot : {false, true}) {
        SCOPED_TRACE(boot ? "at a boot" : "at the helper's load");
        ASSERT_TRUE(applygeneration::write(folder, generation("old"), 0644));
        applygeneration::confirmLoaded(folder);
        std::vector<applygeneration::File> added = generation("new");
        added.emplace_back(QStringLiteral("tarvo.extra"), QByteArray("new extra"));
        ASSERT_TRUE(applygeneration::write(folder, added, 0644));
        EXPECT_EQ(generationFound(), QStringLiteral("new"));
        EXPECT_TRUE(applygeneration::isUnloaded(folder));
        if (boot) {
            // A pfctl that refuses a ruleset of the new generation.
            QFile pfctl(root.path() + QStringLiteral("/sbin/pfctl"));
            ASSERT_TRUE(pfctl.open(QIODevice::WriteOnly | QIODevice::Truncate));
            pfctl.write("#!/bin/sh\n[ \"$1\" = -f ] && grep -q '^new' \"$TARVO_ROOT$2\" && exit 1\nexit 0\n");
            pfctl.close();
            bootScript();
        } else {
            applygeneration::restorePrevious(folder);
        }
        EXPECT_EQ(generationFound(), QStringLiteral("old"));
        EXPECT_FALSE(applygeneration::isUnloaded(folder));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), kNames.size())
            << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
}

TEST_F(ApplyGenerationTest, AFileThatCannotBeStagedChangesNothing)
{
    ASSERT_TRUE(applygeneration::write(folder, generation("old"), 0644));
    applygeneration::confirmLoaded(folder);
    // A folder where a staged file would go.
    ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + applygeneration::stagedName(QStringLiteral("tarvo.dummynet"))));
    QString error;
    EXPECT_FALSE(applygeneration::write(folder, generation("new"), 0644, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("tarvo.dummynet"))) << error.toStdString();
    EXPECT_EQ(generationFound(), QStringLiteral("old"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), kNames.size());
}

} // namespace
