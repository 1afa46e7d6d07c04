// The update job of a remote list as launchd runs it in a private root: the
// script downloads the list over HTTPS, fills the list's PF table with the
// entries the configurator reads from the same file, and leaves the table
// alone when a download fails.
#include "ResourceTestSupport.h"

#include "platform/launchd/testing/PlatformFixture.h"
#include "model/ListLineParser.h"
#include "model/PFTableEntry.h"
#include "model/TRVList.h"
#include "model/TRVListUpdateJob.h"
#include "model/tests/LocalServer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/testing/FullDisk.h"
#include "platform/pf/PfRule.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

using namespace restest;

namespace {

const QString kLog = QStringLiteral("/var/log/urllist.log");

class RemoteListJob : public PlatformFixture {
protected:
    // The tools the script calls, where a system keeps them; curl trusts the
    // test's certificate and the system log also goes to the job's error
    // file (both reach the job through launchd's environment).
    void prepareRoot() override
    {
        const std::pair<const char *, QString> tools[] = {
            {TARVO_PFCTL, QStringLiteral("/sbin/pfctl")},
            {TARVO_SYSLOG, QStringLiteral("/usr/bin/syslog")},
            {TARVO_IPCONFIG, QStringLiteral("/usr/sbin/ipconfig")},
        };
        for (const auto &[built, at] : tools) {
            root.makeDir(QFileInfo(at).path());
            ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(built), sysPath(at)));
        }
        for (const char *folder : {"/Library/Application Support/Tarvo/Scripts", "/Library/LaunchDaemons", "/tmp"})
            root.makeDir(QString::fromLatin1(folder));
        certificate = TestCertificate::make(certificateFolder.path());
        if (certificate)
            saved.set("CURL_CA_BUNDLE", certificate->certificatePath.toLocal8Bit());
        saved.set("TARVO_LOG_STDERR", "1");
    }

    // What the helper does with the two files the list wrote, with the
    // job's error output kept and a short interval so that a second run
    // comes soon.
    void installAsTheHelperDoes(const QString &table)
    {
        const QString label = urlListJobLabel(table);
        std::optional<QVariant> job = PropertyList::readFile(sysPath(urlListJobPlistTempPath(table)));
        ASSERT_TRUE(job);
        QVariantMap spec = job->toMap();
        spec.insert(QStringLiteral("StandardErrorPath"), kLog);
        spec.insert(QStringLiteral("StartInterval"), 1);
        const QString plist = QStringLiteral("/Library/LaunchDaemons/") + label + QStringLiteral(".plist");
        ASSERT_TRUE(PropertyList::writeFile(sysPath(plist), spec));
        const QString script = QStringLiteral("/Library/Application Support/Tarvo/Scripts/") + label + QStringLiteral(".sh");
        ASSERT_TRUE(QFile::rename(sysPath(urlListJobScriptTempPath(table)), sysPath(script)));
        ASSERT_TRUE(QFile::setPermissions(sysPath(script), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                                | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                                | QFile::ExeOther));
        QProcess launchctl;
        launchctl.start(launchctlPath(), {QStringLiteral("load"), QStringLiteral("-w"), plist});
        ASSERT_TRUE(launchctl.waitForFinished(10000));
        ASSERT_EQ(launchctl.exitCode(), 0) << launchctl.readAllStandardError().toStdString();
    }

    QString log() const
    {
        QFile file(sysPath(kLog));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Runs the event loop (the server lives on it) until the job's log
    // holds the text `times` times.
    bool waitForLog(const QString &text, int times = 1)
    {
        QDeadlineTimer deadline(90000);
        while (log().count(text) < times) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return true;
    }

    static QStringList table(const QString &name)
    {
        QStringList entries;
        for (const QString &line : pfctl({QStringLiteral("-t"), name, QStringLiteral("-T"), QStringLiteral("show")})
                                       .split('\n', Qt::SkipEmptyParts))
            entries << line.trimmed();
        entries.sort();
        return entries;
    }

    // Sets environment variables and puts them back.
    struct SavedEnvironment {
        std::vector<std::pair<const char *, std::optional<QByteArray>>> values;
        void set(const char *name, const QByteArray &value)
        {
            values.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qputenv(name, value);
        }
        ~SavedEnvironment()
        {
            for (const auto &[name, value] : values)
                value ? qputenv(name, *value) : qunsetenv(name);
        }
    } saved;
    QTemporaryDir certificateFolder;
    std::optional<TestCertificate> certificate;
};

TEST_F(RemoteListJob, FillsTheTableTheConfiguratorReadsAndKeepsItWhenADownloadFails)
{
    if (!certificate)
        GTEST_SKIP() << "openssl could not make a test certificate";
    LocalServer server(certificate->server());
    const QByteArray list = "# spam sources, updated hourly\r\n"
                            "1.2.3.4\r\n"
                            "5.6.7.0/24 spam source\r\n"
                            "5.6.7.0/24/8 broken\r\n"
                            "9.8.7.0/23\r\n"
                            "host a, 10.1.2.3, added 2024\r\n"
                            "10.9.8.7/32 one host\r\n"
                            "2001:db8::/48\r\n"
                            "2001:db8:1::/64/9\r\n"
                            "0x0a/8\r\n"
                            "198.51.100.0/25\tnetwork\r\n";
    server.routes["/spam.txt"] = list;

    // The table the configurator's tables file gives for the same file.
    QStringList expected;
    for (const TVAddress::Ptr &entry : parseListText(QString::fromUtf8(list)).entries) {
        PfIp ip;
        ASSERT_TRUE(parsePfIp(pfTableEntryText(*entry).value_or(QString()), &ip)) << entry->address.toStdString();
        expected << ip.toString();
    }
    expected.removeDuplicates();
    expected.sort();
    ASSERT_EQ(expected.size(), 8) << expected.join(' ').toStdString();

    // The scripts' folder, where each run saves its download, on a disk of
    // its own that is filled below.
    FullDisk disk(sysPath(QStringLiteral("/Library/Application Support/Tarvo/Scripts")), 0755);

    const TRVList::Ptr remote = TRVList::make(TRVList::RemoteURL);
    remote->name = QStringLiteral("Spam");
    remote->tableName = QStringLiteral("spamlist");
    remote->url = server.url("/spam.txt", "https");
    remote->update = 1;
    remote->installUpdateJob(nullptr);   // the test installs it as the helper does
    installAsTheHelperDoes(remote->tableName);

    const QString success = QStringLiteral("Tarvo: Successfully downloaded URL-based list spamlist");
    ASSERT_TRUE(waitForLog(success)) << log().toStdString();
    EXPECT_EQ(table(QStringLiteral("spamlist")), expected);

    // The next run finds no list: the table stays, no success is logged.
    server.routes.erase("/spam.txt");
    ASSERT_TRUE(waitForLog(QStringLiteral("Tarvo: Installation of URL-based banlist failed"))) << log().toStdString();
    EXPECT_EQ(table(QStringLiteral("spamlist")), expected);
    EXPECT_EQ(log().count(success), 1) << log().toStdString();

    // On a full disk the download cannot be saved: said so, the table stays;
    // once there is room the list comes in again.
    if (!disk.mounted())
        GTEST_SKIP() << disk.problem().toStdString();
    ASSERT_TRUE(disk.fill());
    server.routes["/spam.txt"] = "203.0.113.1\n" + list;
    ASSERT_TRUE(waitForLog(QStringLiteral("Tarvo: URL-based list spamlist could not be saved in ")))
        << log().toStdString();
    EXPECT_EQ(table(QStringLiteral("spamlist")), expected);
    EXPECT_EQ(log().count(success), 1) << log().toStdString();
    disk.free();
    ASSERT_TRUE(waitForLog(success, 2)) << log().toStdString();
    EXPECT_TRUE(table(QStringLiteral("spamlist")).contains(QStringLiteral("203.0.113.1")));
}

} // namespace
