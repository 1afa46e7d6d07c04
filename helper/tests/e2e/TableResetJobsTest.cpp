// The knocking-table and brute-force-table reset jobs: written by the
// helper, loaded into launchd, run at load, replaced on a new interval and
// removed again.
#include "helper/testing/HelperFixture.h"
#include "helper/services/TableResetJobs.h"
#include "platform/foundation/PropertyList.h"

#include <sys/stat.h>

using namespace helpertest;

namespace {

// Asks the helper for the two reset jobs and checks the written files against the text functions,
// the loaded jobs against launchctl, and their effect against real packet-filter tables. The
// tables are filled through pfctl before a job is installed, so that their becoming empty shows
// the job ran. The steps of the main test build on one another: the 900-second job written early
// is the one that refused intervals must leave alone. A separate test checks the texts without a
// test root.
const QString kAuthorizationsScript = QStringLiteral("/Library/Application Support/Tarvo/Scripts/pkauthorizations.sh");
const QString kKnockingJob = QStringLiteral("/Library/LaunchDaemons/tarvoapp.pkauthorizations.plist");
const QString kBruteForceJob = QStringLiteral("/Library/LaunchDaemons/tarvoapp.asauthorizations.plist");

class TableResetJobsTest : public BlessedHelperFixture {
protected:
    // An argument is passed with the type code q, a 64-bit signed integer, which is why callers
    // write qlonglong. The reply checked is the version's, so a refused interval passes here too.
    void send(const QString &selector, const QVariantList &args = {})
    {
        const ProbeRun run =
            callThenVersion(kConfiguratorService, selector, args, false, args.isEmpty() ? QString() : QStringLiteral("q"));
        EXPECT_EQ(run.outcome(), QStringLiteral("reply")) << run.output.toStdString();
    }
    // Gives back standard output alone; a program that fails yields whatever it printed there,
    // often nothing.
    QString run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // Searches the whole listing for the text, so a longer label containing this one would match
    // too.
    bool jobListed(const QString &label) { return run(launchctlPath(), {QStringLiteral("list")}).contains(label); }
    static unsigned mode(const QString &path)
    {
        struct stat st {};
        // A file that is missing gives 0, which matches neither of the modes expected below.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

TEST_F(TableResetJobsTest, JobsAreWrittenLoadedRunAndRemoved)
{
    // A blocked address in the brute-force table, emptied by the job at load.
    const QString rules = root.writeFile(QStringLiteral("/etc/test.conf"),
                                         "anchor \"tarvo.inbound\"\nanchor \"tarvo.knocking\"\n");
    run(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-f"), rules});
    run(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-a"), QStringLiteral("tarvo.inbound"), QStringLiteral("-t"),
                                      QStringLiteral("bruteforce"), QStringLiteral("-T"), QStringLiteral("add"),
                                      QStringLiteral("10.1.2.3")});
    auto bruteForce = [&] {
        return run(QStringLiteral(TARVO_PFCTL), {QStringLiteral("-a"), QStringLiteral("tarvo.inbound"), QStringLiteral("-t"),
                                                 QStringLiteral("bruteforce"), QStringLiteral("-T"), QStringLiteral("show")});
    };
    // The address has to be in the table first, or finding it gone later would mean nothing.
    ASSERT_TRUE(bruteForce().contains(QStringLiteral("10.1.2.3")));

    send(QStringLiteral("installAdaptiveServicesPlistWithInterval:"), {qlonglong(900)});
    EXPECT_EQ(QString::fromUtf8(readAll(sysPath(kBruteForceJob))), bruteForceResetJobText(900));
    EXPECT_EQ(mode(sysPath(kBruteForceJob)), 0644u);
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.asauthorizations")));
    // launchd runs the job in its own time, so the table is polled. With an interval of 900
    // seconds, an early change comes from the run at load.
    EXPECT_TRUE(waitUntil([&] { return !bruteForce().contains(QStringLiteral("10.1.2.3")); }));

    // The scripts folder is made when it is missing; the script runs at load
    // and empties every table of the knocking anchor.
    auto knocking = [&](const char *verb, const char *table) {
        QStringList args{QStringLiteral("-a"), QStringLiteral("tarvo.knocking"), QStringLiteral("-t"),
                         QString::fromLatin1(table), QStringLiteral("-T"), QString::fromLatin1(verb)};
        // Adding names an address, while showing takes none and lists the table.
        if (QLatin1String(verb) == QLatin1String("add"))
            args << QStringLiteral("192.0.2.9");
        return run(QStringLiteral(TARVO_PFCTL), args);
    };
    knocking("add", "knock22");
    // A second table shows that the script empties more than a single named one.
    knocking("add", "knock80");
    ASSERT_TRUE(knocking("show", "knock22").contains(QStringLiteral("192.0.2.9")));
    send(QStringLiteral("installPortKnockingPlistWithInterval:"), {qlonglong(120)});
    EXPECT_EQ(QString::fromUtf8(readAll(sysPath(kAuthorizationsScript))), knockingResetScriptText());
    // The script is for its owner alone, unlike the job list, which is readable by others.
    EXPECT_EQ(mode(sysPath(kAuthorizationsScript)), 0700u);
    EXPECT_EQ(QString::fromUtf8(readAll(sysPath(kKnockingJob))), knockingResetJobText(120));
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pkauthorizations")));
    EXPECT_TRUE(waitUntil([&] {
        return !knocking("show", "knock22").contains(QStringLiteral("192.0.2.9")) &&
               !knocking("show", "knock80").contains(QStringLiteral("192.0.2.9"));
    }));
    // A new interval replaces the file and the loaded job.
    send(QStringLiteral("installPortKnockingPlistWithInterval:"), {qlonglong(600)});
    EXPECT_EQ(QString::fromUtf8(readAll(sysPath(kKnockingJob))), knockingResetJobText(600));
    EXPECT_TRUE(jobListed(QStringLiteral("tarvoapp.pkauthorizations")));

    // No interval of zero or below.
    for (const qlonglong interval : {0LL, -5LL}) {
        send(QStringLiteral("installAdaptiveServicesPlistWithInterval:"), {interval});
        EXPECT_EQ(QString::fromUtf8(readAll(sysPath(kBruteForceJob))), bruteForceResetJobText(900));
    }

    send(QStringLiteral("uninstallPortKnockingPlist"));
    send(QStringLiteral("uninstallAdaptiveServicesPlist"));
    EXPECT_FALSE(QFileInfo::exists(sysPath(kKnockingJob)));
    // The script goes together with the knocking job; the brute-force job has none to remove.
    EXPECT_FALSE(QFileInfo::exists(sysPath(kAuthorizationsScript)));
    EXPECT_FALSE(QFileInfo::exists(sysPath(kBruteForceJob)));
    EXPECT_FALSE(jobListed(QStringLiteral("tarvoapp.pkauthorizations")));
    EXPECT_FALSE(jobListed(QStringLiteral("tarvoapp.asauthorizations")));
    // Again, with nothing installed: nothing to do, nothing breaks.
    send(QStringLiteral("uninstallAdaptiveServicesPlist"));
}

// At the root "/" the texts are the suite's own, byte for byte.
TEST(TableResetJobTexts, NameTheSystemPathsAtTheRoot)
{
    // The text functions put the test root into their paths, so the variable is taken away for the
    // comparison and put back at the end.
    const QByteArray saved = qgetenv("TARVO_ROOT");
    qunsetenv("TARVO_ROOT");
    EXPECT_EQ(knockingResetScriptText().toUtf8().size(), 121);
    EXPECT_TRUE(knockingResetJobText(120).contains(
        QStringLiteral("  <string>/Library/Application Support/Tarvo/Scripts/pkauthorizations.sh</string>\n")));
    // The text function writes the number it is given, even -5. Refusing such an interval is
    // therefore up to the request, not to the text.
    EXPECT_TRUE(bruteForceResetJobText(-5).contains(QStringLiteral("<integer>-5</integer>\n</dict>\n</plist>\n")));
    EXPECT_TRUE(bruteForceResetJobText(1).contains(QStringLiteral("\n <string>-T</string>\n")));
    // The checks above do not end the test when they fail, so this is reached in any case. A
    // variable that was unset or empty before stays unset.
    if (!saved.isEmpty())
        qputenv("TARVO_ROOT", saved);
}

} // namespace
