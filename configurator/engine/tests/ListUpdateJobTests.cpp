// The update jobs of remote lists reach the helper through the engine's
// model effects.
#include "model/tests/ListTestSupport.h"
#include "configurator/engine/HelperProxy.h"
#include "model/TRVList.h"
#include "model/TRVListUpdateJob.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/TestRoot.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Stands in for the helper: records what the lists ask of it.
class RecordingHelper : public PFHelperProtocol {
public:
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
        setHelperProxySource([this](HelperErrorHandler) { return helper; });
    }
    void TearDown() override { setHelperProxySource({}); }

    TRVList::Ptr remoteList(const QString &table, int update, std::optional<QUrl> url)
    {
        TRVList::Ptr list = TRVList::make(TRVList::RemoteURL);
        list->name = QStringLiteral("Bad hosts");
        list->tableName = table;
        list->update = update;
        list->url = std::move(url);
        return list;
    }
    QByteArray written(const QString &path) const
    {
        QFile file(root.path() + path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestRoot root;
    std::shared_ptr<RecordingHelper> helper = std::make_shared<RecordingHelper>();
};

TEST_F(UpdateJobFixture, PropertyListByteForByte)
{
    remoteList("badhosts", 1, QUrl("https://lists.test/bad.txt"))->installUpdateJob();
    EXPECT_EQ(written("/tmp/tarvoapp.urllist.badhosts.plist"),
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
    EXPECT_EQ(helper->calls, QStringList {"moveAndLoad badhosts"});
    for (int update : {0, 2, 3})
        EXPECT_EQ(urlListJobInterval(update), 84000) << update;
}

TEST_F(UpdateJobFixture, ScriptNamesTheTableAndReplacesItSafely)
{
    remoteList("badhosts", 2, QUrl("https://lists.test/bad.txt"))->installUpdateJob();
    const QString script = QString::fromUtf8(written("/tmp/tarvoapp.urllist.badhosts.sh"));
    ASSERT_TRUE(script.endsWith("exit 0\n"));
    const QStringList lines = script.split('\n');
    EXPECT_EQ(lines.first(), "#!/bin/sh");
    EXPECT_EQ(lines[1], "url='https://lists.test/bad.txt'");
    for (const char *line : {
             "# please note: pf table badhosts is needed in the pf root.",
             "/sbin/pfctl -t badhosts -T replace -f \"$badIPs\" || exit 1",
             "syslog -s -l 3 Tarvo: Successfully downloaded URL-based list badhosts",
             "if ! curl -f --proto =https -- \"$url\" > \"$tmpfile\"; then",
             "workdir=`/usr/bin/mktemp -d \"/Library/Application Support/Tarvo/Scripts/badhosts.XXXXXX\"` || exit 1",
             "trap 'exit 1' 15",
             "if [ $length -lt 10 ]; then",
         })
        EXPECT_TRUE(lines.contains(line)) << line;
    EXPECT_FALSE(script.contains("-T flush")) << "replace alone swaps the table in one step";
    EXPECT_FALSE(script.contains(" /tmp/")) << "no fixed names in the shared temporary folder";
    // The success line comes only after the table was replaced.
    EXPECT_LT(script.indexOf("-T replace"), script.indexOf("Successfully downloaded"));
    EXPECT_LT(script.indexOf("holds no addresses"), script.indexOf("-T replace"));
}

TEST_F(UpdateJobFixture, UrlReachesTheShellLiterally)
{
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
        remoteList(c.table, 1, c.url)->installUpdateJob();
        EXPECT_TRUE(written(QStringLiteral("/tmp/tarvoapp.urllist.%1.plist").arg(c.table)).isEmpty()) << c.table;
        EXPECT_TRUE(written(QStringLiteral("/tmp/tarvoapp.urllist.%1.sh").arg(c.table)).isEmpty()) << c.table;
    }
    EXPECT_TRUE(helper->calls.isEmpty()) << helper->calls.join(',').toStdString();
    EXPECT_FALSE(isSafeListURL(QUrl("https://lists.test/a b", QUrl::StrictMode)));
    // A line break typed into the address reaches the script encoded.
    const QUrl broken("https://lists.test/a\nb");
    ASSERT_TRUE(isSafeListURL(broken));
    EXPECT_EQ(urlListJobScriptText(broken, "badhosts").split('\n').at(1), "url='https://lists.test/a%0Ab'");
    EXPECT_FALSE(isSafeListURL(QUrl()));
}

TEST_F(UpdateJobFixture, RemovingAndMissingHelper)
{
    remoteList("badhosts", 1, std::nullopt)->removeUpdateJob();
    remoteList("bad hosts", 1, std::nullopt)->removeUpdateJob();
    EXPECT_EQ(helper->calls, QStringList {"removeAndUnload badhosts"});

    // Without a helper the files are written and nothing else happens.
    setHelperProxySource([](HelperErrorHandler) { return nullptr; });
    remoteList("other", 1, QUrl("https://lists.test/o.txt"))->installUpdateJob();
    EXPECT_FALSE(written("/tmp/tarvoapp.urllist.other.sh").isEmpty());
    EXPECT_EQ(helper->calls.size(), 1);
}

// Without a source of its own the request goes to the configurator's
// helper connection; with no helper there, its error handler reports it.
TEST_F(UpdateJobFixture, AbsentHelperIsReported)
{
    static std::mutex mutex;
    static QStringList printed;
    setLogSink([](int, const QString &message, bool) {
        std::lock_guard lock(mutex);
        printed << message;
    });
    setHelperProxySource({});
    remoteList("badhosts", 1, std::nullopt)->removeUpdateJob();
    const auto reported = [] {
        std::lock_guard lock(mutex);
        return std::any_of(printed.begin(), printed.end(),
                           [](const QString &line) { return line.startsWith("XPCService error: "); });
    };
    EXPECT_TRUE(waitFor(reported)) << printed.join('\n').toStdString();
    setLogSink(nullptr);
}

TEST_F(UpdateJobFixture, UnwritableTemporaryFolderIsLogged)
{
    static QStringList logged;
    logged.clear();
    setLogSink([](int, const QString &message, bool) { logged << message; });
    QFile::remove(root.path() + "/tmp");
    QDir(root.path()).rmdir("tmp");
    QFile blocker(root.path() + "/tmp");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    remoteList("badhosts", 1, QUrl("https://lists.test/bad.txt"))->installUpdateJob();
    setLogSink(nullptr);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith("Error saving file at /tmp/tarvoapp.urllist.badhosts.plist: "));
    EXPECT_TRUE(helper->calls.isEmpty());
}

} // namespace
