// The update jobs of remote lists reach the helper through the engine's
// model effects.
#include "model/tests/ListTestSupport.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "model/TRVList.h"
#include "model/TRVListUpdateJob.h"
#include "model/ListLineParser.h"
#include "model/PFTableEntry.h"
#include "model/state/FirewallModel.h"
#include "platform/pf/PfRule.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Stands in for the helper: records what the lists ask of it.
class ListJobHelper : public PFHelperProtocol {
public:
    // Requests in the order they arrive, each as the operation and its table, such as "moveAndLoad
    // badhosts". Comparing the whole list therefore also proves that nothing else was asked.
    QStringList calls;
    void moveAndLoadPlistWithTableName(QString table) override { calls << "moveAndLoad " + table; }
    void removeAndUnloadPlistWithTableName(QString table) override { calls << "removeAndUnload " + table; }
};

class UpdateJobFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        root.makeDir("/tmp");
        // The source ignores the error handler and hands out the fixture's own helper, so each
        // request ends up in its calls.
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
    }
    // The source set in SetUp captures this fixture, so it has to go before the fixture does.
    void TearDown() override { setHelperProxySource({}); }

    // Fills in just what an update job reads. The update number is the index that
    // urlListJobInterval turns into seconds, and a url of nullopt is a list without an address.
    TRVList::Ptr remoteList(const QString &table, int update, std::optional<QUrl> url)
    {
        TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
        list->name = QStringLiteral("Bad hosts");
        list->tableName = table;
        list->update = update;
        list->url = std::move(url);
        return list;
    }
    // Takes a path below the system root and reads it inside the test root. A file that does not
    // exist gives an empty array, which the tests of refused input use to prove that nothing was
    // written.
    QByteArray written(const QString &path) const
    {
        QFile file(root.path() + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestRoot root;
    std::shared_ptr<ListJobHelper> helper = std::make_shared<ListJobHelper>();
};

// The texts as they are written on a machine whose system root is "/".
class AtTheSystemRoot {
public:
    // While this object lives, paths are made for the real system, so it may only surround the
    // making of texts. Installing a job in its scope would aim at the machine's own folders.
    AtTheSystemRoot()
        : m_saved(qgetenv("TARVO_ROOT"))
    {
        qunsetenv("TARVO_ROOT");
    }
    // Later paths lead into the test root again.
    ~AtTheSystemRoot() { qputenv("TARVO_ROOT", m_saved); }

private:
    QByteArray m_saved;
};

TEST_F(UpdateJobFixture, PropertyListByteForByte)
{
    // The lambda, called at once, ends the guard's life as soon as the text is made, before the
    // install below writes its files. The script's path has its space escaped because sh -c parses
    // it as a command line and would otherwise split it there.
    const QString plist = [] {
        AtTheSystemRoot systemRoot;
        return urlListJobPlistText("badhosts", urlListJobInterval(1));
    }();
    EXPECT_EQ(plist,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "<key>Label</key>\n"
              "<string>tarvoapp.urllist.badhosts</string>\n"
              "<key>RunAtLoad</key>\n"
              "<true/>\n"
              "<key>ProgramArguments</key>\n"
              "<array>\n"
              "<string>/bin/sh</string>\n"
              "<string>-c</string>\n"
              "<string>/Library/Application\\ Support/Tarvo/Scripts/tarvoapp.urllist.badhosts.sh</string>\n"
              "</array>\n"
              "<key>StartInterval</key>\n"
              "<integer>3600</integer>\n"
              "<key>ExitTimeOut</key>\n"
              "<integer>1</integer>\n"
              "</dict>\n"
              "</plist>");
    // In a private root the job runs the root's own script.
    remoteList("badhosts", 1, QUrl("https://lists.test/bad.txt"))->installUpdateJob(firewallModel().effects.listJobs.get());
    // The new variable hides the method of the same name already within its own initializer, so
    // the method needs this-> to be reached.
    const QString written = QString::fromUtf8(this->written(urlListJobPlistTempPath("badhosts")));
    // The script's path is the only part that moves with the root: /bin/sh keeps its place, and
    // the rest must equal the text checked above.
    EXPECT_EQ(written, QString(plist).replace("<string>/Library/Application\\ Support/",
                                              "<string>" + root.path() + "/Library/Application\\ Support/"));
    // One install sends one request, and it carries the bare table name, not the job's label.
    EXPECT_EQ(helper->calls, QStringList {"moveAndLoad badhosts"});
    // Index 1 is the hourly choice with 3600 seconds. The other three share 84000 seconds, which
    // is 23 hours and 20 minutes.
    for (int update : {0, 2, 3})
        EXPECT_EQ(urlListJobInterval(update), 84000) << update;
}

TEST_F(UpdateJobFixture, ScriptNamesTheTableAndReplacesItSafely)
{
    const QString script = [] {
        AtTheSystemRoot systemRoot;
        return urlListJobScriptText(QUrl("https://lists.test/bad.txt"), "badhosts");
    }();
    ASSERT_TRUE(script.endsWith("exit 0\n"));
    // Split into lines so that the checks below compare whole lines: a changed quote or space
    // fails, where a search within the text could still succeed.
    const QStringList lines = script.split('\n');
    EXPECT_EQ(lines.first(), "#!/bin/sh");
    // Single quotes keep sh from expanding anything in the address. The commands further down use
    // it as "$url", and UrlReachesTheShellLiterally runs this very line.
    EXPECT_EQ(lines[1], "url='https://lists.test/bad.txt'");
    // The order of these lines is not checked here, just that each is there exactly as written. In
    // the curl line, -f turns an HTTP error into a failure instead of a saved error page, and --
    // keeps the address from being read as an option.
    for (const char *line : {
             "# please note: pf table badhosts is needed in the pf root.",
             "/sbin/pfctl -t badhosts -T replace -f \"$badIPs\" || exit 1",
             "syslog -s -l 3 Tarvo: Successfully downloaded URL-based list badhosts",
             "curl -f --proto =https -o \"$tmpfile\" -- \"$url\"",
             "if [ $status -eq 23 ]; then",
             "workdir=`/usr/bin/mktemp -d \"/Library/Application Support/Tarvo/Scripts/badhosts.XXXXXX\"` || exit 1",
             "trap 'exit 1' 15",
             "ipconfig waitall",
             "if [ $length -lt 10 ]; then",
         })
        EXPECT_TRUE(lines.contains(line)) << line;
    EXPECT_FALSE(script.contains("-T flush")) << "replace alone swaps the table in one step";
    EXPECT_FALSE(script.contains(" /tmp/")) << "no fixed names in the shared temporary folder";
    // The success line comes only after the table was replaced.
    EXPECT_LT(script.indexOf("-T replace"), script.indexOf("Successfully downloaded"));
    EXPECT_LT(script.indexOf("holds no addresses"), script.indexOf("-T replace"));

    // In a private root its paths are the root's.
    remoteList("badhosts", 2, QUrl("https://lists.test/bad.txt"))->installUpdateJob(firewallModel().effects.listJobs.get());
    // In a private root pfctl and the script folder get the root's prefix, while mktemp is still
    // the machine's own.
    const QStringList inRoot = QString::fromUtf8(written(urlListJobScriptTempPath("badhosts"))).split('\n');
    EXPECT_TRUE(inRoot.contains(root.path() + "/sbin/pfctl -t badhosts -T replace -f \"$badIPs\" || exit 1"));
    EXPECT_TRUE(inRoot.contains("workdir=`/usr/bin/mktemp -d \"" + root.path()
                                + "/Library/Application Support/Tarvo/Scripts/badhosts.XXXXXX\"` || exit 1"));
}

// The script's extraction, run by sh as the job runs it, gives the entries
// the configurator's reader gives for the same file, in the form the tables
// file carries them.
TEST_F(UpdateJobFixture, ScriptExtractsWhatTheConfiguratorReads)
{
    // Cases on which a shell extraction and a C++ parser could easily disagree: words after a
    // prefix, a second slash, prefixes of zero or beyond the range, leading zeros, short forms
    // such as 10/8, addresses amid words, and IPv6 with too many groups, two gaps or a zone.
    const char *const lines[] = {
        "1.2.3.4", "5.6.7.0/24 spam source", "5.6.7.0/24", "5.6.7.0/24/8 x", "5.6.7.0/24abc", "5.6.7.0/24.5",
        "5.6.7.8/32 one host", "5.6.7.8/99 x", "9.9.9.0/0", "0.0.0.0/0", "010.1.2.0/24 old style", "1.2.3.256",
        "host a, 10.1.2.3, added 2024", "# comment 10.0.0.1", "# only words", "", "   ",
        "2001:db8::1", "2001:db8::/48", "2001:db8::1 # comment", "2001:db8::/64/9", "2001:db8::/128", "::/0",
        "::1/0", "::ffff:1.2.3.4", "::ffff:1.2.3.4/32", "::ffff:1.2.3.4/96", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:8::", ":::1", "1::2::3", "fe80::1%en0", "FE80::/10", "12345::1", "0x0a/8", "10/8",
        "172.16/12", "1.2.3.4/024", "::1/064", "192.168.1.0/24\tlocal",
    };
    QByteArray file;
    // CRLF endings make both readers cope with a carriage return at the end of an entry.
    for (const char *line : lines)
        file += QByteArray(line) + "\r\n";
    // Compared as PF keeps them (host bits cleared), the way the table holds them.
    const auto asInTable = [](const QString &text) {
        PfIp ip;
        return parsePfIp(text, &ip) ? ip.toString() : QStringLiteral("<unreadable %1>").arg(text);
    };
    // An entry without a table form is not skipped either: its replacement text does not parse as
    // an address and shows up as "<unreadable no table form>".
    QStringList expected;
    for (const TVAddress::Ptr &entry : parseListText(QString::fromUtf8(file)).entries)
        expected << asInTable(pfTableEntryText(*entry).value_or(QStringLiteral("no table form")));

    const QString script = urlListJobScriptText(QUrl("https://lists.test/bad.txt"), "badhosts");
    // Cuts the extraction out of the script: from the first line starting with /usr/bin/tr up to
    // the next line starting with "if ". Splitting eats the command's name, so it is put back. If
    // no such line exists, mid gives an empty list, the text stays empty and the awk check below
    // stops the test.
    QString extraction;
    for (const QString &line : script.split(QStringLiteral("\n/usr/bin/tr")).mid(1, 1))
        extraction = QStringLiteral("/usr/bin/tr") + line.section(QStringLiteral("\nif "), 0, 0);
    ASSERT_TRUE(extraction.contains("awk")) << script.toStdString();
    root.writeFile("/list.txt", file);
    // The cut piece reads $tmpfile and writes $badIPs, which the whole script sets earlier, so
    // they are set here. Both names are relative and resolve in the test root, the working
    // directory.
    QProcess shell;
    shell.setWorkingDirectory(root.path());
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("tmpfile=list.txt; badIPs=entries.txt\n") + extraction});
    ASSERT_TRUE(shell.waitForFinished(10000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    QStringList extracted;
    for (const QString &text : QString::fromUtf8(written("/entries.txt")).split('\n', Qt::SkipEmptyParts))
        extracted << asInTable(text);
    // Joined into one string, a failure prints both results in full. Order and repeated entries
    // count too.
    EXPECT_EQ(extracted.join(' ').toStdString(), expected.join(' ').toStdString());
    // A fixed number, 25 entries from the 41 lines, keeps the comparison from passing when both
    // sides are empty or lose the same entry.
    EXPECT_EQ(extracted.size(), 25);
}

TEST_F(UpdateJobFixture, UrlReachesTheShellLiterally)
{
    // The address holds both forms of command substitution, single quotes, a variable and the
    // separators ; and &. It counts as acceptable for a list, so the quoting in the script has to
    // carry it.
    const QUrl url(QStringLiteral("https://lists.test/a$(touch x)`id`'q'/$HOME;b&c"));
    ASSERT_TRUE(isSafeListURL(url));
    const QString line2 = urlListJobScriptText(url, "badhosts").split('\n').at(1);
    QProcess shell;
    shell.setWorkingDirectory(root.path());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line2 + QStringLiteral("\nprintf %s \"$url\"")});
    ASSERT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), url.toString(QUrl::FullyEncoded));
    EXPECT_FALSE(QFile::exists(root.path() + "/x"));
}

TEST_F(UpdateJobFixture, NothingIsWrittenOrSentForUnsafeOrMissingInput)
{
    // Three addresses with a good table name, then three table names with a good address, so each
    // refusal has a single cause.
    const struct {
        const char *table;
        std::optional<QUrl> url;
    } cases[] = {
        {"badhosts", std::nullopt},
        {"badhosts", QUrl("http://lists.test/bad.txt")},
        {"badhosts", QUrl("file:///etc/passwd")},
        {"bad hosts", QUrl("https://lists.test/bad.txt")},
        {"../../etc/x", QUrl("https://lists.test/bad.txt")},
        {"_blocklist", QUrl("https://lists.test/bad.txt")},
    };
    for (const auto &c : cases) {
        remoteList(c.table, 1, c.url)->installUpdateJob(firewallModel().effects.listJobs.get());
        // The paths are built from the same table name the job would use, so for a name like
        // ../../etc/x the check looks where such a file would have landed.
        EXPECT_TRUE(written(urlListJobPlistTempPath(c.table)).isEmpty()) << c.table;
        EXPECT_TRUE(written(urlListJobScriptTempPath(c.table)).isEmpty()) << c.table;
    }
    // The calls are not cleared between the cases, so this one check covers all six.
    EXPECT_TRUE(helper->calls.isEmpty()) << helper->calls.join(',').toStdString();
    // Strict parsing makes the address with a bare space invalid. The default tolerant parsing
    // used below encodes such characters instead, so the line break becomes %0A and cannot start a
    // new line in the script.
    EXPECT_FALSE(isSafeListURL(QUrl("https://lists.test/a b", QUrl::StrictMode)));
    // A line break typed into the address reaches the script encoded.
    const QUrl broken("https://lists.test/a\nb");
    ASSERT_TRUE(isSafeListURL(broken));
    EXPECT_EQ(urlListJobScriptText(broken, "badhosts").split('\n').at(1), "url='https://lists.test/a%0Ab'");
    EXPECT_FALSE(isSafeListURL(QUrl()));
}

TEST_F(UpdateJobFixture, RemovingAndMissingHelper)
{
    // Removing needs no address, just a table name. The name is checked here as well: "bad hosts"
    // leads to no request.
    remoteList("badhosts", 1, std::nullopt)->removeUpdateJob(firewallModel().effects.listJobs.get());
    remoteList("bad hosts", 1, std::nullopt)->removeUpdateJob(firewallModel().effects.listJobs.get());
    EXPECT_EQ(helper->calls, QStringList {"removeAndUnload badhosts"});

    // Without a helper the files are written and nothing else happens.
    setHelperProxySource([](HelperErrorHandler) { return nullptr; });
    remoteList("other", 1, QUrl("https://lists.test/o.txt"))->installUpdateJob(firewallModel().effects.listJobs.get());
    EXPECT_FALSE(written(urlListJobScriptTempPath("other")).isEmpty());
    // Still the one removal from above.
    EXPECT_EQ(helper->calls.size(), 1);
}

// Without a source of its own the request goes to the configurator's
// helper connection; with no helper there, its error handler reports it.
TEST_F(UpdateJobFixture, AbsentHelperIsReported)
{
    // The mutex guards against a sink called from another thread. Static storage lets the lambda
    // without captures reach both objects and keeps them alive after the test has returned.
    static std::mutex mutex;
    static QStringList printed;
    setLogSink([](int, const QString &message, bool) {
        std::lock_guard lock(mutex);
        printed << message;
    });
    setHelperProxySource({});
    remoteList("badhosts", 1, std::nullopt)->removeUpdateJob(firewallModel().effects.listJobs.get());
    const auto reported = [] {
        std::lock_guard lock(mutex);
        return std::any_of(printed.begin(), printed.end(),
                           [](const QString &line) { return line.startsWith("XPCService error: "); });
    };
    // The failure is reported some time after the request returns, so the test polls for it.
    EXPECT_TRUE(waitFor(reported)) << printed.join('\n').toStdString();
    setLogSink(nullptr);
}

TEST_F(UpdateJobFixture, UnwritableTemporaryFolderIsLogged)
{
    static QStringList logged;
    // A static list keeps its contents when the test is repeated in one process.
    logged.clear();
    setLogSink([](int, const QString &message, bool) { logged << message; });
    // A file where the users' temporary folders should be.
    QDir(root.path() + "/var/folders").removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root.path() + "/var"));
    QFile blocker(root.path() + "/var/folders");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    remoteList("badhosts", 1, QUrl("https://lists.test/bad.txt"))->installUpdateJob(firewallModel().effects.listJobs.get());
    // Taken away before the assertions, since a failing ASSERT returns at once and would leave the
    // sink in place.
    setLogSink(nullptr);
    // Beside what the connection to launchd says of its absence, one line.
    const QStringList saving = logged.filter(QStringLiteral("Error saving file at "));
    // A job consists of two files, yet a single failure is logged, and it names the property list.
    ASSERT_EQ(saving.size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(saving.first().startsWith("Error saving file at " + urlListJobPlistTempPath("badhosts") + ": "))
        << saving.first().toStdString();
    // The helper must not be asked to load files that were never written.
    EXPECT_TRUE(helper->calls.isEmpty());
}

} // namespace
